// Ogg Vorbis reader.
//
// Sections: data-source callbacks, open and close, decoding, positions.
#include "OggSoundRead.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "Utils/Log.h"

namespace {

// Gaps in the data (pages lost in the middle) are skipped; this many in a
// row mean the stream is garbage.
constexpr int kMaxHolesInARow = 64;
constexpr DWORD kMaxDecodeStep = 4096;

// A disk file through the same callbacks; the reader closes it itself, once.
size_t FileRead(void* destination, size_t size, size_t count, void* source) {
  return std::fread(destination, size, count, static_cast<FILE*>(source));
}
int FileSeek(void* source, ogg_int64_t offset, int origin) {
  return fseeko(static_cast<FILE*>(source), static_cast<off_t>(offset), origin) == 0 ? 0 : -1;
}
long FileTell(void* source) { return static_cast<long>(ftello(static_cast<FILE*>(source))); }

}  // namespace

// ---------------------------------------------------------------------------
// Data-source callbacks
// ---------------------------------------------------------------------------
size_t COggSoundRead::MemoryRead(void* destination, size_t size, size_t count, void* source) {
  auto* m = static_cast<MemorySource*>(source);
  if (size == 0 || m->dwPosition >= m->dwSize) return 0;
  const size_t items = std::min<size_t>((m->dwSize - m->dwPosition) / size, count);
  const size_t bytes = items * size;
  std::memcpy(destination, m->pData + m->dwPosition, bytes);
  m->dwPosition += static_cast<DWORD>(bytes);
  return items;
}

int COggSoundRead::MemorySeek(void* source, ogg_int64_t offset, int origin) {
  auto* m = static_cast<MemorySource*>(source);
  int64_t base;
  switch (origin) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = m->dwPosition; break;
    case SEEK_END: base = m->dwSize; break;
    default: return -1;
  }
  if (offset < -base || offset > static_cast<int64_t>(m->dwSize) - base) return -1;
  m->dwPosition = static_cast<DWORD>(base + offset);
  return 0;
}

int COggSoundRead::MemoryClose(void*) { return 0; }  // the resource is freed by Close

long COggSoundRead::MemoryTell(void* source) { return static_cast<long>(static_cast<MemorySource*>(source)->dwPosition); }

// ---------------------------------------------------------------------------
// Open and close
// ---------------------------------------------------------------------------
COggSoundRead::COggSoundRead() {
  std::memset(&m_vf, 0, sizeof(m_vf));
  m_callbacks = ov_callbacks{MemoryRead, MemorySeek, MemoryClose, MemoryTell};
  std::memset(&m_wfx, 0, sizeof(m_wfx));
}

COggSoundRead::~COggSoundRead() { Close(); }

HRESULT COggSoundRead::Open(DWORD resourceId, LPCSTR name) {
  CLog* log = GetProgramLog();
  Close();
  m_dwSize = 0;
  std::memset(&m_wfx, 0, sizeof(m_wfx));
  m_bHoleLogged = false;

  if (HRSRC res = FindSoundResource(resourceId, name)) {
    m_hResource = LoadResource(nullptr, res);
    const void* bytes = m_hResource ? LockResource(m_hResource) : nullptr;
    if (!bytes) {
      LogMessage(log, "  CCOggSoundRead::LockResource error: returned NULL\n");
      m_hResource = nullptr;
      return E_FAIL;
    }
    m_memory = MemorySource{static_cast<const BYTE*>(bytes), SizeofResource(nullptr, res), 0};
    m_callbacks = ov_callbacks{MemoryRead, MemorySeek, MemoryClose, MemoryTell};
    const int r = ov_open_callbacks(&m_memory, &m_vf, nullptr, 0, m_callbacks);
    if (r < 0) {
      LogMessage(log, "  CCOggSoundRead::Open error: ov_open_callbacks returned %i\n", r);
      FreeResource(m_hResource);
      m_hResource = nullptr;
      return E_FAIL;
    }
  } else {
    m_pFile = name && *name ? platform::OpenFile(name, "rb") : nullptr;
    if (!m_pFile) {
      LogMessage(log, "  CCOggSoundRead::Open error: fopen call failed\n");
      return E_FAIL;
    }
    const int r = ov_open_callbacks(m_pFile, &m_vf, nullptr, 0, ov_callbacks{FileRead, FileSeek, nullptr, FileTell});
    if (r < 0) {
      LogMessage(log, "  CCOggSoundRead::Open error: ov_open returned %i\n", r);
      std::fclose(m_pFile);
      m_pFile = nullptr;
      return E_FAIL;
    }
  }
  m_bOpen = true;

  const vorbis_info* vi = ov_info(&m_vf, -1);
  const ogg_int64_t frames = ov_pcm_total(&m_vf, -1);
  if (!vi || vi->channels <= 0 || vi->channels > 255 || vi->rate <= 0 || vi->rate > LONG(UINT32_MAX / 512) ||
      frames < 0) {
    LogMessage(log, "  CCOggSoundRead::Open error: the stream has no usable format or length\n");
    Close();
    return E_FAIL;
  }
  m_wfx.wFormatTag = WAVE_FORMAT_PCM;
  m_wfx.nChannels = static_cast<WORD>(vi->channels);
  m_wfx.nSamplesPerSec = static_cast<DWORD>(vi->rate);
  m_wfx.wBitsPerSample = 16;
  m_wfx.nBlockAlign = static_cast<WORD>(m_wfx.nChannels * 2);
  m_wfx.nAvgBytesPerSec = m_wfx.nBlockAlign * m_wfx.nSamplesPerSec;
  m_wfx.cbSize = 0;
  // Longer than 32 bits of bytes: the size stops at the last whole frame
  // that fits.
  const uint64_t bytes = static_cast<uint64_t>(frames) * m_wfx.nBlockAlign;
  m_dwSize = bytes <= UINT32_MAX ? static_cast<DWORD>(bytes) : UINT32_MAX - UINT32_MAX % m_wfx.nBlockAlign;
  return S_OK;
}

HRESULT COggSoundRead::Close() {
  if (m_bOpen) {
    ov_clear(&m_vf);
    m_bOpen = false;
  }
  if (m_hResource) {
    FreeResource(m_hResource);
    m_hResource = nullptr;
  }
  if (m_pFile) {
    std::fclose(m_pFile);
    m_pFile = nullptr;
  }
  m_memory = MemorySource{};
  return S_OK;
}

void COggSoundRead::GetFormat(WAVEFORMATEX* format) {
  if (format) std::memcpy(format, &m_wfx, sizeof(WAVEFORMATEX));
}

// ---------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------
HRESULT COggSoundRead::Reset() {
  if (!m_bOpen) return S_OK;
  m_memory.dwPosition = 0;
  if (m_pFile) std::fseek(m_pFile, 0, SEEK_SET);
  const int r = ov_pcm_seek(&m_vf, 0);
  if (r != 0) {
    LogMessage(GetProgramLog(), "  COggSoundRead::Reset error: ov_pcm_seek returned %i\n", r);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT COggSoundRead::Read(DWORD count, BYTE* buffer, DWORD* delivered) {
  *delivered = 0;
  if (!m_bOpen) return E_FAIL;
  const DWORD align = m_wfx.nBlockAlign;
  int holes = 0;
  while (*delivered < count) {
    // The decoder hands out whole sample frames only.
    DWORD want = std::min(kMaxDecodeStep, count - *delivered);
    want -= want % align;
    if (want == 0) break;
    int link = 0;
    const long r = ov_read(&m_vf, reinterpret_cast<char*>(buffer + *delivered), static_cast<int>(want), 0, 2, 1,
                           &link);
    if (r == 0) break;
    if (r == OV_HOLE && ++holes <= kMaxHolesInARow) {
      if (!m_bHoleLogged) {
        LogMessage(GetProgramLog(), "  COggSoundRead::Read warning: a gap in the stream was skipped\n");
        m_bHoleLogged = true;
      }
      continue;
    }
    if (r < 0) {
      LogMessage(GetProgramLog(), "  COggSoundRead::Read error: error in the stream\n");
      return E_FAIL;
    }
    holes = 0;
    // A chained stream whose later link has another layout cannot go on as
    // this format.
    const vorbis_info* vi = ov_info(&m_vf, link);
    if (!vi || vi->channels != m_wfx.nChannels || static_cast<DWORD>(vi->rate) != m_wfx.nSamplesPerSec) {
      LogMessage(GetProgramLog(), "  COggSoundRead::Read error: a link of the stream changes the format\n");
      return E_FAIL;
    }
    *delivered += static_cast<DWORD>(std::min<long>(r, static_cast<long>(want)));
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// Positions
// ---------------------------------------------------------------------------
DWORD COggSoundRead::GetRemainingSamples() {
  if (!m_bOpen) return 0;
  const ogg_int64_t total = ov_pcm_total(&m_vf, -1);
  const ogg_int64_t now = ov_pcm_tell(&m_vf);
  if (total < 0 || now < 0 || now >= total) return 0;
  return static_cast<DWORD>(std::min<ogg_int64_t>(total - now, UINT32_MAX));
}

float COggSoundRead::GetTotalTime() { return m_bOpen ? static_cast<float>(ov_time_total(&m_vf, -1)) : 0.0f; }

float COggSoundRead::GetCurrentTime() { return m_bOpen ? static_cast<float>(ov_time_tell(&m_vf)) : 0.0f; }
