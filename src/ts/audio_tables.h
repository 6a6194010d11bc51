// Tables that the audio header parsers share: AC-3 and E-AC-3 read the same
// sampling rate codes and channel modes, ADTS and the AudioSpecificConfig the
// same sampling frequency indices and channel configurations.
#pragma once
#include <cstdint>

// Sampling rates by fscod; E-AC-3 gives code 3 the reduced rates instead.
inline constexpr int32_t kAc3SampleRates[4] = {48000, 44100, 32000, 44100};
// Full-bandwidth channels by acmod; the LFE channel is counted apart.
inline constexpr uint16_t kAc3Channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

inline constexpr int32_t kAacSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000,
                                                24000, 22050, 16000, 12000, 11025, 8000,
                                                7350,  0,     0,     0};

// Channels of an AAC channel configuration: 7 is the 7.1 layout.
inline uint16_t AacChannels(int32_t channelConfiguration) {
  return static_cast<uint16_t>(channelConfiguration == 7 ? 8 : channelConfiguration);
}
