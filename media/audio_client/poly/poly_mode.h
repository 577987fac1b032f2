#pragma once

// poly_mode: turns room sharing on for the process. The application calls it once at launch:
// the room-sharing pair (poly_credentials.h) is read and installed, the poly server's table is
// handed to the media stream, and poly clients' latches get the poly connector. Without it a
// poly brain goes on as a plain client and a poly client's latch ends at once.

#include <string>

// With both paths empty the built-in pair is used; otherwise the certificate file and the key
// file named (the key file must be private to its owner). 0, or the poly credentials' result
// (nothing is installed then; poly_credentials_result_text tells why).
int poly_mode_install(const std::string& certificate_path, const std::string& key_path);
// Takes the poly server's table and the poly connector away again.
void poly_mode_uninstall();
