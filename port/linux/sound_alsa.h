// ALSA sound on PCM devices named by the caller; MakeAlsaSound() takes the names from PORT_SOUND_IN
// and PORT_SOUND_OUT.
#pragma once

#include <memory>
#include <string>

#include "sound_device.h"

namespace port {

std::unique_ptr<SoundDevice> MakeAlsaSound(std::string capture_device, std::string playback_device);

} // namespace port
