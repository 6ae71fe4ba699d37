// WAVE and Ogg Vorbis readers against sounds generated here, from program
// resources and from files, including files that are broken or lie.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "OggSoundRead.h"
#include "TestSounds.h"
#include "WaveSoundRead.h"

using namespace soundtest;

namespace {

// Decides whether a reader gets its bytes as a program resource or as a file on disk. Each
// parameterized suite below runs once each way.
enum class From { Resource, File };
// Gives each parameter a readable suffix in test names.
std::string SourceName(const ::testing::TestParamInfo<From>& info) {
  return info.param == From::Resource ? "Resource" : "File";
}

// Opens bytes through a reader: as the named resource, or as a file.
class ReaderTest : public ::testing::TestWithParam<From> {
 protected:
  // Id 0 makes the reader go by the name. As a resource, the bytes are stored under resourceName;
  // as a file, they are written to sound.bin in the fixture's folder and opened by that path.
  HRESULT Open(CSoundRead& reader, const std::vector<uint8_t>& bytes, const char* resourceName) {
    if (GetParam() == From::Resource) {
      SetResourceBytes(resourceName, bytes);
      return reader.Open(0, resourceName);
    }
    m_path = m_dir.Write("sound.bin", bytes);
    return reader.Open(0, m_path.c_str());
  }
  // Reads everything in blocks; at most `maxReads` reads, so a reader that
  // never ends fails the test instead of hanging it.
  static std::vector<uint8_t> ReadAll(CSoundRead& reader, DWORD block, HRESULT* last = nullptr,
                                      int maxReads = 10000) {
    // Only the `got` bytes of each read are kept. Reading stops at the first failure or zero-byte
    // read, and `last` keeps that final HRESULT so a caller can tell a clean end (S_OK with 0
    // bytes) from an error.
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(block);
    for (int i = 0; i < maxReads; ++i) {
      DWORD got = 0;
      HRESULT hr = reader.Read(block, buf.data(), &got);
      EXPECT_LE(got, block);
      out.insert(out.end(), buf.begin(), buf.begin() + got);
      if (last) *last = hr;
      if (FAILED(hr) || got == 0) return out;
    }
    ADD_FAILURE() << "the reader never reached the end";
    return out;
  }

  TempDir m_dir;
  std::string m_path;
};

// Copies the samples raw, as MakeWave does, so comparing with reader output holds on any host byte
// order.
std::vector<uint8_t> Bytes(const std::vector<int16_t>& samples) {
  const auto* p = reinterpret_cast<const uint8_t*>(samples.data());
  return std::vector<uint8_t>(p, p + samples.size() * 2);
}

// ---------------------------------------------------------------------------
// WAVE
// ---------------------------------------------------------------------------
using WaveReadTest = ReaderTest;

// Tone(10000, 2) is 10000 stereo frames, which is 40000 bytes. The average rate is 44100·4 =
// 176400. The test expects the WAVE reader to report 0 from GetRemainingSamples.
TEST_P(WaveReadTest, FormatSizePcmAndRewind) {
  const auto samples = Tone(10000, 2);
  CWaveSoundRead reader;
  ASSERT_EQ(Open(reader, MakeWave(samples, 2), kWaveResourceName), S_OK);
  WAVEFORMATEX f;
  reader.GetFormat(&f);
  EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(f.nChannels, 2);
  EXPECT_EQ(f.nSamplesPerSec, 44100u);
  EXPECT_EQ(f.nAvgBytesPerSec, 176400u);
  EXPECT_EQ(f.nBlockAlign, 4);
  EXPECT_EQ(f.wBitsPerSample, 16);
  EXPECT_EQ(f.cbSize, 0);
  EXPECT_EQ(reader.GetSize(), 40000u);
  EXPECT_EQ(reader.GetRemainingSamples(), 0u);

  // The size counts what is still unread; Reset brings the whole back.
  std::vector<uint8_t> head(15000);
  DWORD got = 0;
  // 15000 of 40000 bytes read leaves 25000. ReadAll then gets them in 7000-byte blocks: three
  // full, one of 4000, then 0.
  ASSERT_EQ(reader.Read(15000, head.data(), &got), S_OK);
  EXPECT_EQ(got, 15000u);
  EXPECT_EQ(reader.GetSize(), 25000u);
  std::vector<uint8_t> all = head;
  const auto rest = ReadAll(reader, 7000);
  all.insert(all.end(), rest.begin(), rest.end());
  EXPECT_EQ(all, Bytes(samples));
  EXPECT_EQ(reader.GetSize(), 0u);

  ASSERT_EQ(reader.Reset(), S_OK);
  EXPECT_EQ(reader.GetSize(), 40000u);
  // One block larger than the data returns all 40000 bytes, and the next read returns 0.
  EXPECT_EQ(ReadAll(reader, 100000), Bytes(samples));
  // A second Close must also succeed.
  EXPECT_EQ(reader.Close(), S_OK);
  EXPECT_EQ(reader.Close(), S_OK);
}

// Tone(1000) mono is 2000 bytes against a claimed 100000. The reader logs the mismatch, sizes
// itself by what exists, and ends with S_OK rather than an error.
TEST_P(WaveReadTest, DataShorterThanItsHeaderIsReadAsFarAsItGoes) {
  const auto samples = Tone(1000);
  CWaveSoundRead reader;
  const size_t mark = LogMark();
  ASSERT_EQ(Open(reader, MakeWave(samples, 1, kRate, 100000), kWaveResourceName), S_OK);
  EXPECT_NE(LogSince(mark).find("the data chunk claims 100000 bytes, the file holds 2000"), std::string::npos);
  EXPECT_EQ(reader.GetSize(), 2000u);
  HRESULT last = E_FAIL;
  EXPECT_EQ(ReadAll(reader, 100000, &last), Bytes(samples));
  EXPECT_EQ(last, S_OK);
}

// Runs each WAVE test from a resource and from a file.
INSTANTIATE_TEST_SUITE_P(Sources, WaveReadTest, ::testing::Values(From::Resource, From::File), SourceName);

// A RIFF file built chunk by chunk; `claimed` replaces a chunk's real size
// in its header.
struct Chunk {
  const char* id;
  std::vector<uint8_t> bytes;
  // -1 keeps the real size. Any other value is written as the size, while the real bytes are still
  // appended.
  int64_t claimed = -1;
};
// Each chunk is written as its id, a little-endian size and its payload, plus a pad byte when the
// payload is odd. The RIFF size is patched in at the end as total minus 8. For example, one
// 16-byte "fmt " chunk gives 36 bytes and a RIFF size of 28.
std::vector<uint8_t> Riff(const char* form, const std::vector<Chunk>& chunks, const char* riffId = "RIFF") {
  std::vector<uint8_t> b(riffId, riffId + 4);
  b.resize(8);
  b.insert(b.end(), form, form + 4);
  for (const Chunk& c : chunks) {
    b.insert(b.end(), c.id, c.id + 4);
    const uint32_t size = c.claimed >= 0 ? uint32_t(c.claimed) : uint32_t(c.bytes.size());
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(size >> (8 * i)));
    b.insert(b.end(), c.bytes.begin(), c.bytes.end());
    if (c.bytes.size() & 1) b.push_back(0);
  }
  const uint32_t riff = uint32_t(b.size() - 8);
  std::memcpy(&b[4], &riff, 4);
  return b;
}
// nAvgBytesPerSec is derived as rate·align, so Fmt(PCM, 1, 22050, 2, 16) gives 44100. With no
// cbSize the chunk is the 16-byte PCM layout; otherwise it is 18 bytes ending in cbSize, with no
// extra bytes appended.
std::vector<uint8_t> Fmt(WORD tag, WORD channels, DWORD rate, WORD align, WORD bits, int cbSize = -1) {
  WAVEFORMATEX f{tag, channels, rate, rate * align, align, bits, WORD(cbSize < 0 ? 0 : cbSize)};
  const auto* p = reinterpret_cast<const uint8_t*>(&f);
  return std::vector<uint8_t>(p, p + (cbSize < 0 ? 16 : 18));
}

TEST(WaveReadRejects, MalformedFilesWithALogLine) {
  const std::vector<uint8_t> pcm = Fmt(WAVE_FORMAT_PCM, 1, 22050, 2, 16);
  const std::vector<uint8_t> data(64, 7);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  std::vector<uint8_t> cutFmt = Riff("WAVE", {{"fmt ", pcm}});
  // The RIFF and "fmt " headers still count the 8 removed bytes.
  cutFmt.resize(cutFmt.size() - 8);  // the "fmt " chunk ends early
  // Covers a wrong RIFF id, a wrong form type, no bytes at all, a missing "fmt ", 14 bytes where
  // 16 are needed, a block align of 3 where two 16-bit channels need 4, a cbSize of 100 with no
  // extra bytes after it, and data held under "LIST" instead of "data".
  const Case cases[] = {
      {"no RIFF", Riff("WAVE", {{"fmt ", pcm}, {"data", data}}, "JUNK"), "  ReadMMIO error: not RIFF/WAVE format\n"},
      {"no WAVE", Riff("AVI ", {{"fmt ", pcm}, {"data", data}}), "  ReadMMIO error: not RIFF/WAVE format\n"},
      {"empty file", {}, "  ReadMMIO error: mmioDescend returned "},
      {"no fmt", Riff("WAVE", {{"data", data}}), "  ReadMMIO error: mmioDescend (MMIO_FINDCHUNK) returned "},
      {"fmt too small", Riff("WAVE", {{"fmt ", std::vector<uint8_t>(pcm.begin(), pcm.begin() + 14)}, {"data", data}}),
       "  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n"},
      {"fmt cut short", cutFmt, "  ReadMMIO error: mmioRead returned != size of PCMWAVEFORMAT\n"},
      {"block align wrong", Riff("WAVE", {{"fmt ", Fmt(WAVE_FORMAT_PCM, 2, 22050, 3, 16)}, {"data", data}}),
       "  ReadMMIO error: inconsistent PCM format\n"},
      {"extra bytes past fmt",
       Riff("WAVE", {{"fmt ", Fmt(WAVE_FORMAT_ADPCM, 1, 22050, 256, 4, 100)}, {"data", data}}),
       "  ReadMMIO error: mmioRead returned != size of cbExtraBytes\n"},
      {"no data", Riff("WAVE", {{"fmt ", pcm}, {"LIST", data}}), "  WaveStartDataRead error: mmioDescend returned "},
  };
  TempDir dir;
  // Every case must fail with its own log line and leave the reader unusable: no channels in its
  // format, and reads that fail with 0 bytes.
  for (const Case& c : cases) {
    for (From from : {From::Resource, From::File}) {
      if (from == From::Resource && c.bytes.empty()) continue;  // an empty resource never opens
      CWaveSoundRead reader;
      const size_t mark = LogMark();
      HRESULT hr;
      if (from == From::Resource) {
        SetResourceBytes(kWaveResourceName, c.bytes);
        hr = reader.Open(0, kWaveResourceName);
      } else {
        hr = reader.Open(0, dir.Write("bad.wav", c.bytes).c_str());
      }
      EXPECT_EQ(hr, E_FAIL) << c.what;
      EXPECT_NE(LogSince(mark).find(c.message), std::string::npos) << c.what << ": " << LogSince(mark);
      WAVEFORMATEX f;
      // Filling with 0xAB first proves that GetFormat writes a zeroed format after a failed open,
      // rather than leaving the struct untouched.
      std::memset(&f, 0xAB, sizeof(f));
      reader.GetFormat(&f);
      EXPECT_EQ(f.nChannels, 0) << c.what;
      // Starting at 1 shows that a failed Read sets the count to 0.
      DWORD got = 1;
      uint8_t buf[16];
      EXPECT_EQ(reader.Read(sizeof(buf), buf, &got), E_FAIL) << c.what;
      EXPECT_EQ(got, 0u);
    }
  }
}

TEST(WaveReadRejects, NonPcmFormatsOpenWithTheirExtraBytes) {
  // A cbSize of 2 followed by exactly two extra bytes. The reader accepts this non-PCM format,
  // keeps cbSize, and sizes the 512 data bytes.
  std::vector<uint8_t> fmt = Fmt(WAVE_FORMAT_ADPCM, 1, 22050, 256, 4, 2);
  fmt.push_back(0xF4);
  fmt.push_back(0x01);
  SetResourceBytes(kWaveResourceName, Riff("WAVE", {{"fmt ", fmt}, {"data", std::vector<uint8_t>(512, 1)}}));
  CWaveSoundRead reader;
  ASSERT_EQ(reader.Open(0, kWaveResourceName), S_OK);
  WAVEFORMATEX f;
  reader.GetFormat(&f);
  EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_ADPCM);
  EXPECT_EQ(f.cbSize, 2);
  EXPECT_EQ(reader.GetSize(), 512u);
}

TEST(SoundReadOpen, MissingSourcesFailWithTheirLogLines) {
  struct Case {
    DWORD id;
    const char* name;
  };
  // An unknown id with an empty or null name, id 0 with an empty name, and a path in a missing
  // folder. Both readers must fail and log.
  for (const Case& c : {Case{999, ""}, Case{999, nullptr}, Case{0, ""}, Case{0, "/nonexistent/dir/tone.ogg"}}) {
    size_t mark = LogMark();
    CWaveSoundRead wave;
    EXPECT_EQ(wave.Open(c.id, c.name), E_FAIL);
    EXPECT_NE(LogSince(mark).find("  WaveOpenFile error: mmioOpen returned NULL\n"), std::string::npos);
    mark = LogMark();
    COggSoundRead ogg;
    EXPECT_EQ(ogg.Open(c.id, c.name), E_FAIL);
    EXPECT_NE(LogSince(mark).find("  CCOggSoundRead::Open error: fopen call failed\n"), std::string::npos);
  }
  // A numeric id is found whatever the name says.
  SetResourceBytes(kWaveResourceId, MakeWave(Tone(100), 1));
  CWaveSoundRead wave;
  // Tone(100) mono is 200 bytes.
  EXPECT_EQ(wave.Open(kWaveResourceId, "not a file"), S_OK);
  EXPECT_EQ(wave.GetSize(), 200u);
}

TEST(SoundReadOpen, PathsWrittenWithBackslashesOpen) {
  TempDir dir;
  const auto samples = Tone(500);
  std::string wavePath = dir.Write("tone.wav", MakeWave(samples, 1));
  std::string oggPath = dir.Write("tone.ogg", EncodeOgg(samples, 1));
  // Both readers must accept backslash separators. 500 mono frames give 1000 bytes, and for Ogg
  // the size comes from the decoded frame count.
  std::replace(wavePath.begin(), wavePath.end(), '/', '\\');
  std::replace(oggPath.begin(), oggPath.end(), '/', '\\');
  CWaveSoundRead wave;
  EXPECT_EQ(wave.Open(0, wavePath.c_str()), S_OK);
  EXPECT_EQ(wave.GetSize(), 1000u);
  COggSoundRead ogg;
  EXPECT_EQ(ogg.Open(0, oggPath.c_str()), S_OK);
  EXPECT_EQ(ogg.GetSize(), 1000u);
}

// ---------------------------------------------------------------------------
// Ogg Vorbis
// ---------------------------------------------------------------------------
using OggReadTest = ReaderTest;

// Compares only as many samples as both sides hold. Decoded samples are read with memcpy because
// the byte buffer need not be aligned. The noise floor of 1 keeps identical output finite. For
// example, noise at a hundredth of the signal gives 20 dB.
double SignalToNoiseDb(const std::vector<int16_t>& reference, const std::vector<uint8_t>& decoded) {
  const size_t n = std::min(reference.size(), decoded.size() / 2);
  double signal = 0, noise = 0;
  for (size_t i = 0; i < n; ++i) {
    int16_t d;
    std::memcpy(&d, &decoded[2 * i], 2);
    signal += double(reference[i]) * reference[i];
    noise += (double(d) - reference[i]) * (double(d) - reference[i]);
  }
  return 10.0 * std::log10(signal / std::max(noise, 1.0));
}

TEST_P(OggReadTest, FormatSizesTimesAndPcm) {
  constexpr size_t kFrames = 30000;
  // 30000 stereo frames make a size of 120000 bytes and a length of about 0.680 s.
  const auto samples = Tone(kFrames, 2, 440.0);
  COggSoundRead reader;
  ASSERT_EQ(Open(reader, EncodeOgg(samples, 2), kOggResourceName), S_OK);
  WAVEFORMATEX f;
  reader.GetFormat(&f);
  EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(f.nChannels, 2);
  EXPECT_EQ(f.nSamplesPerSec, 44100u);
  EXPECT_EQ(f.nBlockAlign, 4);
  EXPECT_EQ(f.nAvgBytesPerSec, 176400u);
  EXPECT_EQ(f.wBitsPerSample, 16);
  EXPECT_EQ(reader.GetSize(), kFrames * 4);
  EXPECT_EQ(reader.GetRemainingSamples(), kFrames);
  EXPECT_NEAR(reader.GetTotalTime(), kFrames / 44100.0, 1e-4);
  EXPECT_EQ(reader.GetCurrentTime(), 0.0f);

  // A read with more left delivers exactly what was asked.
  std::vector<uint8_t> all(40960);
  DWORD got = 0;
  // 40960 bytes are 10240 frames, leaving 19760 frames, at about 0.2322 s.
  ASSERT_EQ(reader.Read(40960, all.data(), &got), S_OK);
  EXPECT_EQ(got, 40960u);
  EXPECT_EQ(reader.GetRemainingSamples(), kFrames - 10240);
  EXPECT_NEAR(reader.GetCurrentTime(), 10240 / 44100.0, 1e-4);
  // Then fewer at the end, then nothing.
  std::vector<DWORD> sizes;
  std::vector<uint8_t> buf(40960);
  // The remaining 79040 bytes come as 40960, then 38080, then 0. The cap of 100 reads stops a
  // reader that never ends.
  do {
    ASSERT_EQ(reader.Read(40960, buf.data(), &got), S_OK);
    sizes.push_back(got);
    all.insert(all.end(), buf.begin(), buf.begin() + got);
  } while (got > 0 && sizes.size() < 100);
  ASSERT_GE(sizes.size(), 2u);
  EXPECT_EQ(sizes.back(), 0u);
  EXPECT_LT(sizes[sizes.size() - 2], 40960u);
  EXPECT_EQ(all.size(), kFrames * 4);
  EXPECT_EQ(reader.GetRemainingSamples(), 0u);
  // Vorbis is lossy, so the decoded samples are checked by signal-to-noise ratio instead of
  // exactly.
  EXPECT_GT(SignalToNoiseDb(samples, all), 20.0);

  ASSERT_EQ(reader.Reset(), S_OK);
  EXPECT_EQ(reader.GetRemainingSamples(), kFrames);
  // Decoding again after Reset must give the same bytes as the first pass.
  EXPECT_EQ(ReadAll(reader, 100000), all);
}

TEST_P(OggReadTest, BrokenStreamsAreRefusedOrEndWithoutHanging) {
  const auto samples = Tone(40000, 1, 440.0);
  const auto good = EncodeOgg(samples, 1);
  ASSERT_GT(good.size(), 2000u);

  // Not Ogg at all.
  {
    COggSoundRead reader;
    const size_t mark = LogMark();
    EXPECT_EQ(Open(reader, MakeWave(samples, 1), kOggResourceName), E_FAIL);
    // The expected log text differs by source: a resource goes through ov_open_callbacks, a file
    // through ov_open.
    const char* message = GetParam() == From::Resource ? "  CCOggSoundRead::Open error: ov_open_callbacks returned -"
                                                       : "  CCOggSoundRead::Open error: ov_open returned -";
    EXPECT_NE(LogSince(mark).find(message), std::string::npos) << LogSince(mark);
    DWORD got = 1;
    uint8_t buf[16];
    EXPECT_EQ(reader.Read(sizeof(buf), buf, &got), E_FAIL);
    EXPECT_EQ(got, 0u);
  }
  // Cut in the middle, and damaged in the middle: whatever decodes, reading
  // ends, within the size announced.
  std::vector<uint8_t> cut(good.begin(), good.begin() + good.size() / 2);
  std::vector<uint8_t> damaged = good;
  // Flips 200 bytes starting a third of the way in.
  for (size_t i = good.size() / 3; i < good.size() / 3 + 200; ++i) damaged[i] ^= 0x5A;
  for (const auto* bytes : {&cut, &damaged}) {
    COggSoundRead reader;
    // Refusing to open a broken stream is allowed. If it does open, reading must end within the
    // announced size and in whole 16-bit samples.
    if (FAILED(Open(reader, *bytes, kOggResourceName))) continue;
    const auto pcm = ReadAll(reader, 40960);
    EXPECT_LE(pcm.size(), reader.GetSize());
    EXPECT_EQ(pcm.size() % 2, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, OggReadTest, ::testing::Values(From::Resource, From::File), SourceName);

TEST(OggMemorySource, ReadsAndSeeksStayInsideTheData) {
  const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Ten bytes, with the position starting at 0.
  COggSoundRead::MemorySource m{data, sizeof(data), 0};
  struct Seek {
    ogg_int64_t offset;
    int origin;
    int result;
    DWORD position;
  };
  // Seeks within 0..10 move the position and return 0, and 10 (the end) is allowed. Any seek
  // outside that range, including an offset beyond 32 bits or an unknown origin, returns -1 and
  // leaves the position alone. For example, from 4, moving -5 would reach -1 and is refused.
  const Seek seeks[] = {
      {4, SEEK_SET, 0, 4},   {-5, SEEK_CUR, -1, 4}, {0, SEEK_END, 0, 10},          {1, SEEK_CUR, -1, 10},
      {11, SEEK_SET, -1, 10}, {-1, SEEK_SET, -1, 10}, {-10, SEEK_END, 0, 0},         {0x100000004LL, SEEK_SET, -1, 0},
      {3, 7, -1, 0},
  };
  for (const Seek& s : seeks) {
    EXPECT_EQ(COggSoundRead::MemorySeek(&m, s.offset, s.origin), s.result) << s.offset << " from " << s.origin;
    EXPECT_EQ(COggSoundRead::MemoryTell(&m), long(s.position));
  }
  // From position 0, items of 3 bytes fit three times in ten (9 bytes), leaving the position at 9.
  // Next comes one 1-byte item (9), then nothing at the end.
  uint8_t out[16] = {};
  EXPECT_EQ(COggSoundRead::MemoryRead(out, 3, 5, &m), 3u);  // whole items only
  EXPECT_EQ(out[8], 8);
  EXPECT_EQ(COggSoundRead::MemoryRead(out, 1, 16, &m), 1u);
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(COggSoundRead::MemoryRead(out, 1, 16, &m), 0u);
}

}  // namespace
