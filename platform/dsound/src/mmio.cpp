// Buffered multimedia-file reading over a disk file or a memory block, with
// RIFF chunk navigation. Every read and seek is bounded by the real size of
// the data: chunk sizes written in the file are never trusted for memory
// access, so a truncated or lying file ends reads early instead of reading
// past the end.
//
// Sections: handle table, buffer helpers, open/close, read/seek, chunks,
// direct buffer access.
#include <mmsystem.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/log.h"

namespace {

// ---------------------------------------------------------------------------
// Handle table
// ---------------------------------------------------------------------------
struct MmioFile {
  bool memory = false;
  DWORD openFlags = 0;
  FILE* file = nullptr;
  std::vector<char> own;  // I/O buffer of a disk file
  char* buf = nullptr;
  LONG bufSize = 0;
  LONG bufOffset = 0;  // file offset of buf[0]
  char* next = nullptr;
  char* endRead = nullptr;
  int64_t fileSize = 0;

  int64_t Position() const { return static_cast<int64_t>(bufOffset) + (next - buf); }
};

std::mutex g_handlesMutex;
std::set<MmioFile*>& Handles() {
  static auto* handles = new std::set<MmioFile*>();
  return *handles;
}

MmioFile* FromHandle(HMMIO h) {
  auto* f = reinterpret_cast<MmioFile*>(h);
  std::lock_guard<std::mutex> lock(g_handlesMutex);
  if (!f || !Handles().count(f)) {
    platform::LogOnce("mmio.handle", "mmio: call with an invalid handle");
    return nullptr;
  }
  return f;
}

// ---------------------------------------------------------------------------
// Buffer helpers
// ---------------------------------------------------------------------------

// Loads the disk buffer with the bytes at pos (none past the end of the file).
void Fill(MmioFile& f, int64_t pos) {
  f.bufOffset = static_cast<LONG>(pos);
  f.next = f.endRead = f.buf;
  if (pos >= f.fileSize || std::fseek(f.file, static_cast<long>(pos), SEEK_SET) != 0) return;
  size_t n = std::fread(f.buf, 1, static_cast<size_t>(f.bufSize), f.file);
  f.endRead = f.buf + n;
}

// Moves to an absolute position; false when it is negative, past a memory
// block, or beyond what a LONG holds.
bool MoveTo(MmioFile& f, int64_t pos) {
  if (pos < 0 || pos > LONG_MAX) return false;
  if (f.memory) {
    if (pos > f.fileSize) return false;
    f.next = f.buf + pos;
    return true;
  }
  if (pos >= f.bufOffset && pos <= f.bufOffset + (f.endRead - f.buf)) {
    f.next = f.buf + (pos - f.bufOffset);
  } else {
    f.bufOffset = static_cast<LONG>(pos);
    f.next = f.endRead = f.buf;  // filled by the next read
  }
  return true;
}

LONG ReadBytes(MmioFile& f, char* dst, LONG cch) {
  LONG total = 0;
  while (total < cch) {
    if (f.next == f.endRead) {
      if (f.memory) break;
      Fill(f, f.Position());
      if (f.next == f.endRead) break;
    }
    LONG n = static_cast<LONG>(std::min<int64_t>(cch - total, f.endRead - f.next));
    std::memcpy(dst + total, f.next, static_cast<size_t>(n));
    f.next += n;
    total += n;
  }
  return total;
}

bool TakeNext(MmioFile& f, const MMIOINFO& info) {
  if (info.pchNext < f.buf || info.pchNext > f.endRead) {
    platform::Log("mmio: pchNext outside the I/O buffer; ignored");
    return false;
  }
  f.next = info.pchNext;
  return true;
}

void Describe(const MmioFile& f, HMMIO h, MMIOINFO& info) {
  info.dwFlags = f.openFlags;
  info.fccIOProc = f.memory ? FOURCC_MEM : FOURCC_DOS;
  info.pIOProc = nullptr;
  info.wErrorRet = 0;
  info.htask = nullptr;
  info.cchBuffer = f.bufSize;
  info.pchBuffer = f.buf;
  info.pchNext = f.next;
  info.pchEndRead = f.endRead;
  info.pchEndWrite = f.buf;  // nothing can be written
  info.lBufOffset = f.bufOffset;
  info.lDiskOffset = f.memory ? 0 : static_cast<LONG>(f.bufOffset + (f.endRead - f.buf));
  info.hmmio = h;
}

std::string HostPath(const char* name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace

// ---------------------------------------------------------------------------
// Open/close
// ---------------------------------------------------------------------------
HMMIO WINAPI mmioOpenA(LPSTR name, LPMMIOINFO info, DWORD flags) {
  auto fail = [info](UINT code) -> HMMIO {
    if (info) info->wErrorRet = code;
    return nullptr;
  };
  const bool memory = info && info->fccIOProc == FOURCC_MEM;
  if (info && (info->pIOProc || (info->fccIOProc && info->fccIOProc != FOURCC_MEM &&
                                 info->fccIOProc != FOURCC_DOS))) {
    platform::LogOnce("mmio.ioproc", "mmio: custom I/O procedures are not offered");
    return fail(MMIOERR_CANNOTOPEN);
  }
  if (flags & (MMIO_PARSE | MMIO_DELETE | MMIO_EXIST | MMIO_GETTEMP)) return fail(MMIOERR_CANNOTOPEN);
  const DWORD mode = flags & MMIO_RWMODE;
  auto* f = new MmioFile();
  f->openFlags = flags;
  if (memory) {
    if (!info->pchBuffer || info->cchBuffer <= 0) {
      delete f;
      return fail(MMSYSERR_INVALPARAM);
    }
    f->memory = true;
    f->buf = info->pchBuffer;
    f->bufSize = info->cchBuffer;
    f->fileSize = info->cchBuffer;
    f->next = f->buf;
    f->endRead = f->buf + f->bufSize;
  } else {
    if (mode != MMIO_READ || (flags & MMIO_CREATE)) {
      delete f;
      platform::LogOnce("mmio.write", "mmio: files open for reading only");
      return fail(MMIOERR_CANNOTWRITE);
    }
    if (!name || !*name) {
      delete f;
      return fail(MMIOERR_FILENOTFOUND);
    }
    f->file = std::fopen(HostPath(name).c_str(), "rb");
    if (!f->file) {
      delete f;
      return fail(MMIOERR_FILENOTFOUND);
    }
    long size = -1;
    if (std::fseek(f->file, 0, SEEK_END) == 0) size = std::ftell(f->file);
    if (size < 0 || size > LONG_MAX) {
      std::fclose(f->file);
      delete f;
      return fail(MMIOERR_CANNOTREAD);
    }
    f->fileSize = size;
    LONG want = info && info->cchBuffer > 0 ? info->cchBuffer : MMIO_DEFAULTBUFFER;
    f->bufSize = std::clamp<LONG>(want, 16, 1 << 24);
    f->own.resize(static_cast<size_t>(f->bufSize));
    f->buf = f->own.data();
    f->next = f->endRead = f->buf;
    f->bufOffset = 0;
  }
  {
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    Handles().insert(f);
  }
  if (info) info->wErrorRet = 0;
  return reinterpret_cast<HMMIO>(f);
}

MMRESULT WINAPI mmioClose(HMMIO h, UINT) {
  MmioFile* f = FromHandle(h);
  if (!f) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    Handles().erase(f);
  }
  if (f->file) std::fclose(f->file);
  delete f;
  return MMSYSERR_NOERROR;
}

// ---------------------------------------------------------------------------
// Read/seek
// ---------------------------------------------------------------------------
LONG WINAPI mmioRead(HMMIO h, HPSTR pch, LONG cch) {
  MmioFile* f = FromHandle(h);
  if (!f || cch < 0 || (!pch && cch > 0)) return -1;
  return ReadBytes(*f, pch, cch);
}

LONG WINAPI mmioSeek(HMMIO h, LONG offset, int origin) {
  MmioFile* f = FromHandle(h);
  if (!f) return -1;
  int64_t base;
  switch (origin) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = f->Position(); break;
    case SEEK_END: base = f->fileSize; break;
    default: return -1;
  }
  int64_t pos = base + offset;
  if (!MoveTo(*f, pos)) return -1;
  return static_cast<LONG>(pos);
}

// ---------------------------------------------------------------------------
// Chunks
// ---------------------------------------------------------------------------
MMRESULT WINAPI mmioDescend(HMMIO h, LPMMCKINFO ck, const MMCKINFO* parent, UINT flags) {
  MmioFile* f = FromHandle(h);
  if (!f) return MMSYSERR_INVALHANDLE;
  if (!ck) return MMSYSERR_INVALPARAM;
  const int64_t limit = parent ? static_cast<int64_t>(parent->dwDataOffset) + parent->cksize : INT64_MAX;
  const FOURCC wantId = ck->ckid;
  const FOURCC wantType = ck->fccType;
  for (;;) {
    const int64_t start = f->Position();
    if (start + 8 > limit) return MMIOERR_CHUNKNOTFOUND;
    DWORD header[2];
    if (ReadBytes(*f, reinterpret_cast<char*>(header), 8) != 8) return MMIOERR_CHUNKNOTFOUND;
    const FOURCC id = header[0];
    const DWORD size = header[1];
    const bool isList = id == FOURCC_RIFF || id == FOURCC_LIST;
    FOURCC type = 0;
    if (isList && ReadBytes(*f, reinterpret_cast<char*>(&type), 4) != 4) return MMIOERR_CHUNKNOTFOUND;
    bool match;
    if (flags & MMIO_FINDCHUNK) {
      match = id == wantId;
    } else if (flags & MMIO_FINDRIFF) {
      match = id == FOURCC_RIFF && type == wantType;
    } else if (flags & MMIO_FINDLIST) {
      match = id == FOURCC_LIST && type == wantType;
    } else {
      match = true;
    }
    if (match) {
      ck->ckid = id;
      ck->cksize = size;
      ck->fccType = type;
      ck->dwDataOffset = static_cast<DWORD>(start + 8);
      ck->dwFlags = 0;
      return MMSYSERR_NOERROR;
    }
    const int64_t after = start + 8 + static_cast<int64_t>(size) + (size & 1);
    if (after > limit || !MoveTo(*f, after)) return MMIOERR_CHUNKNOTFOUND;
  }
}

MMRESULT WINAPI mmioAscend(HMMIO h, LPMMCKINFO ck, UINT) {
  MmioFile* f = FromHandle(h);
  if (!f) return MMSYSERR_INVALHANDLE;
  if (!ck) return MMSYSERR_INVALPARAM;
  const int64_t end = static_cast<int64_t>(ck->dwDataOffset) + ck->cksize + (ck->cksize & 1);
  return MoveTo(*f, end) ? MMSYSERR_NOERROR : MMIOERR_CANNOTSEEK;
}

// ---------------------------------------------------------------------------
// Direct buffer access
// ---------------------------------------------------------------------------
MMRESULT WINAPI mmioGetInfo(HMMIO h, LPMMIOINFO info, UINT) {
  MmioFile* f = FromHandle(h);
  if (!f) return MMSYSERR_INVALHANDLE;
  if (!info) return MMSYSERR_INVALPARAM;
  if (!f->memory && f->next == f->endRead) Fill(*f, f->Position());
  Describe(*f, h, *info);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI mmioSetInfo(HMMIO h, LPCMMIOINFO info, UINT) {
  MmioFile* f = FromHandle(h);
  if (!f) return MMSYSERR_INVALHANDLE;
  if (!info) return MMSYSERR_INVALPARAM;
  return TakeNext(*f, *info) ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM;
}

MMRESULT WINAPI mmioAdvance(HMMIO h, LPMMIOINFO info, UINT flags) {
  MmioFile* f = FromHandle(h);
  if (!f) return MMSYSERR_INVALHANDLE;
  if (flags == MMIO_WRITE) return MMIOERR_CANNOTWRITE;
  if (info && !TakeNext(*f, *info)) return MMSYSERR_INVALPARAM;
  if (!f->memory) Fill(*f, f->Position());
  if (info) Describe(*f, h, *info);
  return MMSYSERR_NOERROR;
}

FOURCC WINAPI mmioStringToFOURCCA(LPCSTR sz, UINT flags) {
  char c[4] = {' ', ' ', ' ', ' '};
  for (int i = 0; sz && i < 4 && sz[i]; ++i) {
    c[i] = (flags & MMIO_TOUPPER) && sz[i] >= 'a' && sz[i] <= 'z' ? static_cast<char>(sz[i] - 32) : sz[i];
  }
  return mmioFOURCC(c[0], c[1], c[2], c[3]);
}
