/*
 * Supplies the shared helpers for the sound tests: a fixed program resource table exported as
 * bq_program_resources, sine tone, WAVE and Ogg Vorbis generators, temporary folders, log marks,
 * an RMS measure and the loopback fixture. A test puts bytes into a resource entry with
 * SetResourceBytes and then opens a reader by that entry's id or name; the reader reaches the
 * bytes through the table's data pointers. LoopbackSoundTest::SetUp installs a test clock before
 * switching to the loopback output, and TearDown undoes these steps in reverse order, releasing
 * sounds before the device.
 */
#include "TestSounds.h"

#include <platform/audio.h>
#include <stdlib.h>
#include <unistd.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "SoundDevice.h"
#include "Utils/Log.h"

// ---------------------------------------------------------------------------
// Program resources
// ---------------------------------------------------------------------------
namespace {

// The first three entries are found by numeric id and have no name; the last two are found by name
// and have id 0. Every data pointer stays null until Store fills it.
BQ_RESOURCE_ENTRY g_entries[] = {
    {nullptr, 10, nullptr, soundtest::kWaveResourceId, nullptr, nullptr},
    {nullptr, 10, nullptr, soundtest::kOggResourceId, nullptr, nullptr},
    {nullptr, 10, nullptr, soundtest::kStereoWaveResourceId, nullptr, nullptr},
    {nullptr, 10, soundtest::kWaveResourceName, 0, nullptr, nullptr},
    {nullptr, 10, soundtest::kOggResourceName, 0, nullptr, nullptr},
};

// Allocated once and never destroyed, so entries keep pointing at live bytes for the whole run.
std::map<BQ_RESOURCE_ENTRY*, std::vector<uint8_t>>& Storage() {
  static auto* storage = new std::map<BQ_RESOURCE_ENTRY*, std::vector<uint8_t>>();
  return *storage;
}

// Replacing an entry's bytes repoints pData and pEnd at the new vector. Pointers taken from an
// earlier Store of the same entry no longer refer to its bytes.
void Store(BQ_RESOURCE_ENTRY& entry, std::vector<uint8_t> bytes) {
  std::vector<uint8_t>& kept = Storage()[&entry];
  kept = std::move(bytes);
  entry.pData = kept.data();
  entry.pEnd = kept.data() + kept.size();
}

}  // namespace

// The table is exported with C linkage under a fixed name, and its entry count comes from the
// array, so adding an entry to g_entries needs no other change.
extern "C" const BQ_RESOURCE_TABLE bq_program_resources = {BQ_RESOURCE_TABLE_VERSION,
                                                           sizeof(g_entries) / sizeof(g_entries[0]), g_entries};

namespace soundtest {

// Only unnamed entries match an id. An id absent from the table stores nothing and reports
// nothing.
void SetResourceBytes(WORD id, std::vector<uint8_t> bytes) {
  for (auto& e : g_entries) {
    if (!e.pszName && e.wNameId == id) return Store(e, std::move(bytes));
  }
}

// Only named entries are compared with strcmp. An unknown name is ignored.
void SetResourceBytes(const char* name, std::vector<uint8_t> bytes) {
  for (auto& e : g_entries) {
    if (e.pszName && std::strcmp(e.pszName, name) == 0) return Store(e, std::move(bytes));
  }
}

// ---------------------------------------------------------------------------
// Sounds
// ---------------------------------------------------------------------------
std::vector<int16_t> Tone(size_t frames, int channels, double hz, double amplitude) {
  // Each frame's value is amplitude·32767·sin(2π·hz·i/kRate), rounded, and is copied into every
  // channel. With amplitude 0.5 the peak is lround(16383.5) = 16384. The phase always uses kRate,
  // whatever rate the bytes are later labelled with.
  std::vector<int16_t> s(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * i / kRate)));
    for (int c = 0; c < channels; ++c) s[i * channels + c] = v;
  }
  return s;
}

namespace {
// Writes little-endian whatever the host order, as RIFF requires.
void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, uint16_t(v));
  Put16(b, uint16_t(v >> 16));
}
// Byte by byte: a range insert here trips a false overflow warning of the
// compiler's library.
void PutId(std::vector<uint8_t>& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(id[i]));
}
}  // namespace

// Builds a 44-byte header followed by the raw samples. For Tone(1000) mono the data is 2000 bytes
// and the RIFF size is 2036. A nonzero claimedDataBytes changes only the header; the real samples
// are still written.
std::vector<uint8_t> MakeWave(const std::vector<int16_t>& samples, int channels, int rate, uint32_t claimedDataBytes) {
  std::vector<uint8_t> b;
  const uint32_t dataBytes = uint32_t(samples.size() * 2);
  PutId(b, "RIFF");
  Put32(b, 0);
  PutId(b, "WAVE");
  PutId(b, "fmt ");
  Put32(b, 16);
  Put16(b, WAVE_FORMAT_PCM);
  Put16(b, uint16_t(channels));
  Put32(b, uint32_t(rate));
  Put32(b, uint32_t(rate * channels * 2));
  Put16(b, uint16_t(channels * 2));
  Put16(b, 16);
  PutId(b, "data");
  Put32(b, claimedDataBytes ? claimedDataBytes : dataBytes);
  const auto* p = reinterpret_cast<const uint8_t*>(samples.data());
  b.insert(b.end(), p, p + dataBytes);
  const uint32_t riff = uint32_t(b.size() - 8);
  std::memcpy(&b[4], &riff, 4);
  return b;
}

// Returns an empty vector when the VBR encoder refuses the channel count or rate. The three header
// packets are flushed onto their own pages before any audio, and 1234 is the logical stream serial
// number.
std::vector<uint8_t> EncodeOgg(const std::vector<int16_t>& samples, int channels, int rate) {
  std::vector<uint8_t> out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, rate, 0.5f) != 0) return out;
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1234);
  ogg_page og;
  ogg_packet op;
  // Copies the current page: header bytes first, then body.
  auto writePage = [&] {
    out.insert(out.end(), og.header, og.header + og.header_len);
    out.insert(out.end(), og.body, og.body + og.body_len);
  };
  ogg_packet header, comment, code;
  vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comment);
  ogg_stream_packetin(&os, &code);
  while (ogg_stream_flush(&os, &og) != 0) writePage();

  // Moves every finished analysis block through the bitrate manager into packets, and writes each
  // page that becomes complete.
  auto drain = [&] {
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og) != 0) writePage();
      }
    }
  };
  const size_t frames = samples.size() / channels;
  constexpr size_t kStep = 1024;
  // Feeds 1024 frames at a time, scaled by 1/32768 into per-channel float buffers. The last chunk
  // holds whatever remains, for example 500 frames gives a single chunk of 500.
  for (size_t at = 0; at < frames; at += kStep) {
    const size_t n = std::min(kStep, frames - at);
    float** buffer = vorbis_analysis_buffer(&vd, int(n));
    for (size_t i = 0; i < n; ++i) {
      for (int c = 0; c < channels; ++c) buffer[c][i] = samples[(at + i) * channels + c] / 32768.0f;
    }
    vorbis_analysis_wrote(&vd, int(n));
    drain();
  }
  vorbis_analysis_wrote(&vd, 0);  // end of stream
  drain();
  while (ogg_stream_flush(&os, &og) != 0) writePage();
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

// ---------------------------------------------------------------------------
// Files and log
// ---------------------------------------------------------------------------
TempDir::TempDir() {
  // mkdtemp replaces the XXXXXX in place. On failure m_path stays empty and the destructor removes
  // nothing.
  std::string pattern = (std::filesystem::temp_directory_path() / "bq_sound_XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  m_path = made ? made : "";
}

TempDir::~TempDir() {
  std::error_code ec;
  // Uses the error_code overload, so a failed removal cannot throw out of the destructor.
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
}

// Creates parent folders so that names holding subfolders work. The path is returned even if the
// write fails.
std::string TempDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  const std::string path = m_path + "/" + name;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// A mark is simply the current length of the log text.
size_t LogMark() { return GetProgramLog()->GetText().size(); }

std::string LogSince(size_t mark) {
  const std::string text = GetProgramLog()->GetText();
  // If the log has not grown past the mark, the result is an empty string.
  return mark < text.size() ? text.substr(mark) : std::string();
}

// ---------------------------------------------------------------------------
// Measurements
// ---------------------------------------------------------------------------
double Rms(const std::vector<float>& out, int channel, size_t fromFrame, size_t toFrame) {
  // The output is interleaved stereo, so the frame count is size/2. toFrame is clamped to it, and
  // an empty range yields 0.
  toFrame = std::min(toFrame, out.size() / 2);
  double sum = 0;
  for (size_t i = fromFrame; i < toFrame; ++i) sum += double(out[2 * i + channel]) * out[2 * i + channel];
  return toFrame > fromFrame ? std::sqrt(sum / double(toFrame - fromFrame)) : 0.0;
}

std::vector<float> Measure(size_t frames) {
  // The first 2048 rendered frames are thrown away; only the second render is returned.
  platform::dsound::RenderLoopback(2048);
  return platform::dsound::RenderLoopback(frames);
}

// ---------------------------------------------------------------------------
// Fixture
// ---------------------------------------------------------------------------
void LoopbackSoundTest::SetUp() {
  // The test clock starts at a fixed time before the device opens. A failed ASSERT ends SetUp, and
  // with it the test.
  SYSTEMTIME start = {};
  start.wYear = 2024;
  start.wMonth = 3;
  start.wDay = 14;
  start.wHour = 20;
  m_clock = std::make_unique<platform::ScopedTestClock>(start);
  ASSERT_TRUE(platform::dsound::UseLoopbackDevice(kRate));
}

// Sounds are released first, then the device. Injected failures are cleared before the check that
// nothing still holds the loopback output. The default device and the wall clock are restored
// last.
void LoopbackSoundTest::TearDown() {
  ReleaseSounds();
  ReleaseDirectSound();
  platform::dsound::ClearInjectedFailures();
  EXPECT_FALSE(platform::dsound::IsLoopbackOpen()) << "something still holds the output";
  platform::dsound::UseDefaultDevice();
  m_clock.reset();
}

}  // namespace soundtest
