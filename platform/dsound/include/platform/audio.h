// Switches of the audio layer (DirectSound and DirectShow share one OpenAL
// output and so one mixer).
//
// Output: the system's default device; the null output (mixed in real time
// and discarded) when there is none, when BQ_AUDIO_OUTPUT=null, or when
// BQ_TEST_MODE=1; or, for tests, OpenAL's loopback device, which mixes only
// when RenderLoopback is called. In loopback mode every play cursor, stream
// position and end of a track moves with the rendered frames, never with
// wall time, so tests are sample-exact and independent of the clock.
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

struct IDirectSoundBuffer;

namespace platform::dsound {

// Selects the loopback device (stereo 32-bit float at sampleRate) for the
// next time the output opens. The output opens with the first DirectSound
// device or filter graph and closes when the last one is released. Returns
// false (and logs) when an output of another kind is open now.
bool UseLoopbackDevice(int sampleRate);
// Back to the default choice for the next open.
void UseDefaultDevice();
// True while the loopback device is the open output.
bool IsLoopbackOpen();

// Mixes `frames` frames on the loopback device and returns them interleaved
// (left, right), full scale 1.0. Empty when the loopback device is not open.
std::vector<float> RenderLoopback(size_t frames);

// Suspends the output (true) or lets it go on (false): while suspended
// nothing is mixed or heard, and play cursors, stream positions and the ends
// of tracks stand still; they go on from where they stood when the output is
// resumed. For a program that for a while neither draws nor wants to be heard
// (an idle wallpaper), so that its sounds cost no processor time. Holds across
// the output's closing and opening again.
void SuspendOutput(bool suspended);
bool IsOutputSuspended();

// Test hook: the buffer becomes lost, as after a device change: it stops,
// GetStatus reports DSBSTATUS_BUFFERLOST, Lock and Play fail with
// DSERR_BUFFERLOST until Restore succeeds. The next `failingRestores` calls
// of Restore fail with DSERR_BUFFERLOST. A restored buffer's memory is
// silence, as on the platform: the owner must refill it.
bool LoseBuffer(IDirectSoundBuffer* buffer, int failingRestores = 0);

// Test hook: the next `times` calls of the named operation fail with hr
// before doing anything. Names: "DirectSoundCreate8" (also DirectSoundCreate),
// "SetCooperativeLevel", "CreateSoundBuffer", "CreatePrimaryBufferWithVolume"
// (a primary buffer asked with DSBCAPS_CTRLVOLUME), "GetCaps",
// "GetSpeakerConfig", "QueryInterface", "SetFormat", "Lock", "Play",
// "SetVolume", "SetAllParameters" (3-D buffer and listener).
void InjectFailure(const char* operation, HRESULT hr, int times = 1);
void ClearInjectedFailures();

}  // namespace platform::dsound
