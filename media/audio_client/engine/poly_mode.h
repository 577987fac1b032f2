#pragma once

// poly_mode: turns the room-sharing mode on for the process. The application calls it once at
// launch with the path of its poly credentials file (poly_credentials.h): the installation's
// certificate and key are read (or made on first use) and installed, the poly server's table is
// handed to the media stream, and poly clients' latches get the poly connector. Without it a poly
// brain goes on as a plain client and a poly client's latch ends at once.

#include <string>

struct qlog_logger;

// 0, or the poly credentials' result (nothing is installed then).
int poly_mode_install(const std::string& credentials_path, qlog_logger* logger);
// Takes the poly server's table and the poly connector away again.
void poly_mode_uninstall();
