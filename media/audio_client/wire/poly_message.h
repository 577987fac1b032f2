#pragma once

// Copying and freeing the poly brain candidates (PolyMessage) that travel in realtime packets.

#include "media/audio_client/wire/rt_message.pb.h"

// A copy of the message (the caller frees it with poly_message_free); none for none or when
// memory is short.
qrp::PolyMessage* poly_message_dup(const qrp::PolyMessage* message);
// Frees a message; none is ignored.
void poly_message_free(qrp::PolyMessage* message);
