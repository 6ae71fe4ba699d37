// RIFF WAVE reading. Chunk sizes written in the file are checked against the
// bytes really there: a lying "fmt " or "data" size never makes a read go
// past its chunk or the file.
//
// Sections: free functions (open, header, data start, data read), reader.
#include "WaveSoundRead.h"

#include <algorithm>
#include <cstring>

#include "Utils/Log.h"

namespace {

constexpr FOURCC kWave = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC kFmt = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC kData = mmioFOURCC('d', 'a', 't', 'a');

// A PCM record whose fields contradict each other would make every size
// and time derived from it wrong.
bool IsConsistentPcm(const PCMWAVEFORMAT& f) {
  return f.wf.nChannels != 0 && f.wBitsPerSample != 0 && f.wBitsPerSample % 8 == 0 && f.wf.nSamplesPerSec != 0 &&
         f.wf.nBlockAlign == f.wf.nChannels * (f.wBitsPerSample / 8) && f.wf.nAvgBytesPerSec != 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Free functions
// ---------------------------------------------------------------------------
HRESULT WaveOpenFile(LPCSTR name, DWORD resourceId, HMMIO* phmmio, WaveFormatBlock& format, MMCKINFO* pckRiff) {
  *phmmio = nullptr;
  HMMIO h = nullptr;
  if (HRSRC res = FindSoundResource(resourceId, name)) {
    HGLOBAL global = LoadResource(nullptr, res);
    void* bytes = global ? LockResource(global) : nullptr;
    const DWORD size = SizeofResource(nullptr, res);
    if (bytes && size > 0) {
      MMIOINFO info = {};
      info.fccIOProc = FOURCC_MEM;
      info.pchBuffer = static_cast<HPSTR>(bytes);  // only read
      info.cchBuffer = static_cast<LONG>(size);
      h = mmioOpenA(nullptr, &info, MMIO_READWRITE);
    }
  } else if (name && *name) {
    h = mmioOpenA(const_cast<LPSTR>(name), nullptr, MMIO_ALLOCBUF | MMIO_READ);
  }
  if (!h) {
    LogMessage(GetProgramLog(), "  WaveOpenFile error: mmioOpen returned NULL\n");
    return E_FAIL;
  }
  HRESULT hr = ReadMMIO(h, pckRiff, format);
  if (FAILED(hr)) {
    mmioClose(h, 0);
    return hr;
  }
  *phmmio = h;
  return S_OK;
}

HRESULT ReadMMIO(HMMIO hmmio, MMCKINFO* pckRiff, WaveFormatBlock& format) {
  CLog* log = GetProgramLog();
  format.reset();
  MMRESULT mr = mmioDescend(hmmio, pckRiff, nullptr, 0);
  if (mr != MMSYSERR_NOERROR) {
    LogMessage(log, "  ReadMMIO error: mmioDescend returned %x\n", unsigned(mr));
    return E_FAIL;
  }
  if (pckRiff->ckid != FOURCC_RIFF || pckRiff->fccType != kWave) {
    LogMessage(log, "  ReadMMIO error: not RIFF/WAVE format\n");
    return E_FAIL;
  }
  MMCKINFO ckIn = {};
  ckIn.ckid = kFmt;
  mr = mmioDescend(hmmio, &ckIn, pckRiff, MMIO_FINDCHUNK);
  if (mr != MMSYSERR_NOERROR) {
    LogMessage(log, "  ReadMMIO error: mmioDescend (MMIO_FINDCHUNK) returned %x\n", unsigned(mr));
    return E_FAIL;
  }
  if (ckIn.cksize < sizeof(PCMWAVEFORMAT)) {
    LogMessage(log, "  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n");
    return E_FAIL;
  }
  PCMWAVEFORMAT pcm;
  if (mmioRead(hmmio, reinterpret_cast<HPSTR>(&pcm), sizeof(pcm)) != LONG(sizeof(pcm))) {
    LogMessage(log, "  ReadMMIO error: mmioRead returned != size of PCMWAVEFORMAT\n");
    return E_FAIL;
  }

  WORD extraBytes = 0;
  if (pcm.wf.wFormatTag == WAVE_FORMAT_PCM) {
    if (!IsConsistentPcm(pcm)) {
      LogMessage(log, "  ReadMMIO error: inconsistent PCM format\n");
      return E_FAIL;
    }
  } else if (ckIn.cksize >= sizeof(PCMWAVEFORMAT) + sizeof(WORD)) {
    // The extra bytes must lie inside the "fmt " chunk.
    if (mmioRead(hmmio, reinterpret_cast<HPSTR>(&extraBytes), sizeof(WORD)) != LONG(sizeof(WORD))) {
      LogMessage(log, "  ReadMMIO error: mmioRead returned != size of WORD\n");
      return E_FAIL;
    }
    if (sizeof(PCMWAVEFORMAT) + sizeof(WORD) + extraBytes > ckIn.cksize) {
      LogMessage(log, "  ReadMMIO error: mmioRead returned != size of cbExtraBytes\n");
      return E_FAIL;
    }
  }
  WaveFormatBlock block(new BYTE[sizeof(WAVEFORMATEX) + extraBytes]());
  std::memcpy(block.get(), &pcm, sizeof(pcm));
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(block.get());
  wfx->cbSize = extraBytes;
  if (extraBytes > 0 &&
      mmioRead(hmmio, reinterpret_cast<HPSTR>(block.get() + sizeof(WAVEFORMATEX)), extraBytes) != LONG(extraBytes)) {
    LogMessage(log, "  ReadMMIO error: mmioRead returned != size of cbExtraBytes\n");
    return E_FAIL;
  }
  mr = mmioAscend(hmmio, &ckIn, 0);
  if (mr != MMSYSERR_NOERROR) {
    LogMessage(log, "  ReadMMIO error: mmioAscend returned %x\n", unsigned(mr));
    return E_FAIL;
  }
  format = std::move(block);
  return S_OK;
}

HRESULT WaveStartDataRead(HMMIO hmmio, MMCKINFO* pckData, const MMCKINFO* pckRiff) {
  CLog* log = GetProgramLog();
  if (mmioSeek(hmmio, static_cast<LONG>(pckRiff->dwDataOffset + sizeof(FOURCC)), SEEK_SET) == -1) {
    LogMessage(log, "  WaveStartDataRead error: mmioSeek returned -1\n");
    return E_FAIL;
  }
  pckData->ckid = kData;
  MMRESULT mr = mmioDescend(hmmio, pckData, pckRiff, MMIO_FINDCHUNK);
  if (mr != MMSYSERR_NOERROR) {
    LogMessage(log, "  WaveStartDataRead error: mmioDescend returned %x\n", unsigned(mr));
    return E_FAIL;
  }
  // A truncated file: read what is there, not what the header promises.
  const LONG start = mmioSeek(hmmio, 0, SEEK_CUR);
  const LONG end = mmioSeek(hmmio, 0, SEEK_END);
  if (start < 0 || mmioSeek(hmmio, start, SEEK_SET) != start) {
    LogMessage(log, "  WaveStartDataRead error: mmioSeek returned -1\n");
    return E_FAIL;
  }
  if (end >= start && pckData->cksize > static_cast<DWORD>(end - start)) {
    LogMessage(log, "  WaveStartDataRead warning: the data chunk claims %u bytes, the file holds %u\n",
               unsigned(pckData->cksize), unsigned(end - start));
    pckData->cksize = static_cast<DWORD>(end - start);
  }
  return S_OK;
}

HRESULT WaveReadFile(HMMIO hmmio, UINT count, BYTE* buffer, MMCKINFO* pckData, UINT* delivered) {
  CLog* log = GetProgramLog();
  *delivered = 0;
  MMIOINFO info = {};
  MMRESULT mr = mmioGetInfo(hmmio, &info, 0);
  if (mr != MMSYSERR_NOERROR) {
    LogMessage(log, "  WaveReadFile error: mmioGetInfo returned %x\n", unsigned(mr));
    return E_FAIL;
  }
  const UINT n = std::min<UINT>(count, pckData->cksize);
  pckData->cksize -= n;
  UINT done = 0;
  while (done < n) {
    if (info.pchNext == info.pchEndRead) {
      mr = mmioAdvance(hmmio, &info, MMIO_READ);
      if (mr != MMSYSERR_NOERROR) {
        LogMessage(log, "  WaveReadFile error: mmioAdvance returned %x\n", unsigned(mr));
        return E_FAIL;
      }
      if (info.pchNext == info.pchEndRead) {
        // The file ended early: hand over what was read; nothing is left.
        LogMessage(log, "  WaveReadFile error: mmioinfoIn.pchNext == mmioinfoIn.pchEndRead\n");
        pckData->cksize = 0;
        mmioSetInfo(hmmio, &info, 0);
        *delivered = done;
        return E_FAIL;
      }
    }
    const UINT take = std::min<UINT>(n - done, static_cast<UINT>(info.pchEndRead - info.pchNext));
    std::memcpy(buffer + done, info.pchNext, take);
    info.pchNext += take;
    done += take;
  }
  mr = mmioSetInfo(hmmio, &info, 0);
  if (mr != MMSYSERR_NOERROR) {
    LogMessage(log, "  WaveReadFile error: mmioSetInfo returned %x\n", unsigned(mr));
    return E_FAIL;
  }
  *delivered = n;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------
CWaveSoundRead::~CWaveSoundRead() { Close(); }

HRESULT CWaveSoundRead::Open(DWORD resourceId, LPCSTR name) {
  Close();
  m_pwfx.reset();
  m_ckIn = MMCKINFO{};
  m_ckInRiff = MMCKINFO{};
  HRESULT hr = WaveOpenFile(name, resourceId, &m_hmmioIn, m_pwfx, &m_ckInRiff);
  if (FAILED(hr)) return hr;
  hr = Reset();
  if (FAILED(hr)) {  // no sound data: nothing stays open
    Close();
    m_pwfx.reset();
  }
  return hr;
}

HRESULT CWaveSoundRead::Reset() {
  if (!m_hmmioIn) return E_FAIL;
  return WaveStartDataRead(m_hmmioIn, &m_ckIn, &m_ckInRiff);
}

HRESULT CWaveSoundRead::Read(DWORD count, BYTE* buffer, DWORD* delivered) {
  *delivered = 0;
  if (!m_hmmioIn) return E_FAIL;
  UINT got = 0;
  HRESULT hr = WaveReadFile(m_hmmioIn, count, buffer, &m_ckIn, &got);
  *delivered = got;
  return hr;
}

HRESULT CWaveSoundRead::Close() {
  if (m_hmmioIn) {
    mmioClose(m_hmmioIn, 0);
    m_hmmioIn = nullptr;
  }
  return S_OK;
}

DWORD CWaveSoundRead::GetSize() { return m_ckIn.cksize; }

void CWaveSoundRead::GetFormat(WAVEFORMATEX* format) {
  if (!format) return;
  if (m_pwfx) {
    std::memcpy(format, m_pwfx.get(), sizeof(WAVEFORMATEX));
  } else {
    std::memset(format, 0, sizeof(WAVEFORMATEX));
  }
}
