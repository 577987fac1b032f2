#pragma once

// The headless program's device layer. The program has no sound: its one microphone hears
// silence and its one speaker plays into nothing, both stepped every 20 ms by one IO thread of
// its own, as a sound server's IO threads would step them. The audio engine takes this table in
// place of the device layer over the sound server, so that a call's audio session runs its whole
// way to the audio server and back.
//
// Threads: the engine calls the table on its own threads; a direction's stop and close wait for
// the IO thread's step in progress, so a stopped stream is never called again. The IO thread
// runs while a direction is started. Nothing here fails except an open before the layer was
// made or a second open of a direction.

#include "media/audio_client/device/snd.h"

namespace kivo {

const snd_interface* headlessSoundDevices();

} // namespace kivo
