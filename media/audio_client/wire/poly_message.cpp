/*
 * Deep-copies candidate messages with the non-throwing new, so a memory shortage gives none, and
 * deletes them again.
 */
#include "media/audio_client/wire/poly_message.h"

#include <new>

qrp::PolyMessage* poly_message_dup(const qrp::PolyMessage* message)
{
    if (!message)
        return nullptr;
    auto* copy = new (std::nothrow) qrp::PolyMessage;
    if (copy)
        copy->CopyFrom(*message);
    return copy;
}

void poly_message_free(qrp::PolyMessage* message)
{
    delete message;
}
