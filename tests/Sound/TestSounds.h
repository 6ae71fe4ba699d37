// Sounds made by the tests: tones, WAVE bytes, Ogg Vorbis bytes, program
// resources holding them, temporary files, and measurements of what the
// loopback output played.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace soundtest {

constexpr int kRate = 44100;

// Interleaved 16-bit samples of a sine tone, the same in every channel.
std::vector<int16_t> Tone(size_t frames, int channels = 1, double hz = 1000.0, double amplitude = 0.5);

// A RIFF/WAVE file of 16-bit PCM. `claimedDataBytes` (when not 0) replaces
// the size written in the "data" header, to make lying files.
std::vector<uint8_t> MakeWave(const std::vector<int16_t>& samples, int channels, int rate = kRate,
                              uint32_t claimedDataBytes = 0);

// An Ogg Vorbis stream of the samples (quality 0.5).
std::vector<uint8_t> EncodeOgg(const std::vector<int16_t>& samples, int channels, int rate = kRate);

// RCDATA resources of the test program, filled by the tests.
enum TestResource : WORD {
  kWaveResourceId = 205,
  kOggResourceId = 206,
  kStereoWaveResourceId = 207,
};
constexpr const char* kWaveResourceName = "TONE.WAV";
constexpr const char* kOggResourceName = "TONE.OGG";
void SetResourceBytes(WORD id, std::vector<uint8_t> bytes);
void SetResourceBytes(const char* name, std::vector<uint8_t> bytes);

// A private temporary folder, removed with its files at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Writes bytes to a file of the folder and returns its path.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const;

 private:
  std::string m_path;
};

// Whether `part` occurs in `text`.
inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Text the program log got since `mark` (a length of the log text).
size_t LogMark();
std::string LogSince(size_t mark);

// RMS of one channel of interleaved stereo float output.
double Rms(const std::vector<float>& out, int channel, size_t fromFrame = 0, size_t toFrame = SIZE_MAX);
// Renders past OpenAL's short fades, then `frames` frames to measure.
std::vector<float> Measure(size_t frames);

// Sound tests run on the loopback output (it mixes only when rendered, so
// play cursors move with the frames the test renders) and a test clock
// (waits and time stamps follow the test, not the wall clock). The device
// itself is left to the test or a derived fixture.
class LoopbackSoundTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Called by TearDown before the device is released.
  virtual void ReleaseSounds() {}

  std::unique_ptr<platform::ScopedTestClock> m_clock;
};

}  // namespace soundtest
