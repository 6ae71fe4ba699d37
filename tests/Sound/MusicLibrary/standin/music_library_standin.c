/* A stand-in for the optional music library, built by the tests: the
 * documented entry points over pretend streams whose play position moves
 * only when a test advances it, plus control entry points for the tests.
 *
 * A stream's data (file or memory) is the text "TONE <seconds>"; anything
 * else is refused as an unknown format. Streams are 44.1 kHz stereo 16-bit,
 * 176400 bytes a second. Plug-ins are recorded and load when the file
 * exists. Variants leave out entry points: STANDIN_NO_LENGTH a required one,
 * STANDIN_MINIMAL the two optional ones. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int BOOL;
typedef uint32_t DWORD;
typedef uint64_t QWORD;

#define EXPORT __attribute__((visibility("default")))
/* Mixing runs at 44100 frames × 2 channels × 2 bytes = 176400 bytes a second. Positions and
   lengths are kept in bytes and divided by this to get seconds, so "TONE 0.5" gives a length of
   88200 bytes. */
#define BYTES_PER_SECOND 176400.0
#define MAX_STREAMS 64
#define MAX_PLUGINS 8

/* These codes are left in g.error for BASS_ErrorGetCode. Only failing calls set it, except Create,
   which also clears it on success. */
enum { ERROR_FILEOPEN = 2, ERROR_HANDLE = 5, ERROR_INIT = 8, ERROR_FILEFORM = 41 };

/* used marks an occupied slot and active the playing state. length and position are in bytes, and
   position moves only through a restarting BASS_ChannelPlay or StandIn_Advance. */
struct Stream {
  int used;
  int fromMemory;
  int active;
  DWORD flags;
  QWORD length;
  QWORD position;
};

/* A nonzero initError makes BASS_Init fail with that code. volume starts at 10000, the cap
   SetConfig enforces. streams has MAX_STREAMS + 1 slots so that a handle indexes its slot directly
   and slot 0 is never handed out. */
static struct {
  int initialised;
  int initError;
  int error;
  int initDevice;
  DWORD initFrequency;
  DWORD volume;
  int pluginCount;
  char plugins[MAX_PLUGINS][4096];
  struct Stream streams[MAX_STREAMS + 1]; /* handle = index, 0 unused */
} g = {0, 0, 0, 0, 0, 10000, 0, {{0}}, {{0}}};

/* Handle 0, a handle above 64 or a freed slot sets ERROR_HANDLE and gives NULL, so every
   per-stream entry point fails the same way on a stale handle. */
static struct Stream* Find(DWORD handle) {
  if (handle == 0 || handle > MAX_STREAMS || !g.streams[handle].used) {
    g.error = ERROR_HANDLE;
    return NULL;
  }
  return &g.streams[handle];
}

/* At most 63 bytes are copied into a zeroed 64-byte buffer, so sscanf always sees terminated text.
   Unparsed, zero or negative seconds are refused with ERROR_FILEFORM. The lowest free handle is
   taken, so freed handles are reused; with all 64 in use it fails with ERROR_HANDLE. */
static DWORD Create(const char* text, size_t size, int fromMemory) {
  char buffer[64] = {0};
  double seconds = 0;
  memcpy(buffer, text, size < sizeof(buffer) - 1 ? size : sizeof(buffer) - 1);
  if (sscanf(buffer, "TONE %lf", &seconds) != 1 || seconds <= 0) {
    g.error = ERROR_FILEFORM;
    return 0;
  }
  for (DWORD h = 1; h <= MAX_STREAMS; ++h) {
    if (!g.streams[h].used) {
      /* For example, "TONE 2" gives a length of (QWORD)(2 × 176400) = 352800 bytes, stopped at
         position 0 with no flags. */
      struct Stream s = {1, fromMemory, 0, 0, (QWORD)(seconds * BYTES_PER_SECOND), 0};
      g.streams[h] = s;
      g.error = 0;
      return h;
    }
  }
  g.error = ERROR_HANDLE;
  return 0;
}

/* --- the documented entry points --- */
EXPORT BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* clsid) {
  (void)flags, (void)win, (void)clsid;
  /* The device and frequency are recorded before the failure check, so tests can read them even
     after a refused init. */
  g.initDevice = device;
  g.initFrequency = freq;
  if (g.initError) {
    g.error = g.initError;
    return 0;
  }
  g.initialised = 1;
  return 1;
}
/* Only the initialised flag is cleared; existing streams keep their slots and stay usable through
   their handles. */
EXPORT BOOL BASS_Free(void) {
  if (!g.initialised) {
    g.error = ERROR_INIT;
    return 0;
  }
  g.initialised = 0;
  return 1;
}
/* Only option 5 is accepted, and values above 10000 are stored as 10000, so 25000 reads back as
   10000. Any other option returns 0 without setting g.error. */
EXPORT BOOL BASS_SetConfig(DWORD option, DWORD value) {
  if (option != 5) return 0;
  g.volume = value > 10000 ? 10000 : value;
  return 1;
}
EXPORT DWORD BASS_GetConfig(DWORD option) { return option == 5 ? g.volume : (DWORD)-1; }
EXPORT DWORD BASS_GetVersion(void) { return 0x02041100; }
/* Memory data is read from file + offset for length bytes. A path is opened instead and only its
   first 64 bytes are read, with offset and length ignored. Both paths need BASS_Init first. */
EXPORT DWORD BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
  (void)flags;
  if (!g.initialised) {
    g.error = ERROR_INIT;
    return 0;
  }
  if (mem) return Create((const char*)file + offset, (size_t)length, 1);
  FILE* f = fopen((const char*)file, "rb");
  if (!f) {
    g.error = ERROR_FILEOPEN;
    return 0;
  }
  char text[64];
  size_t n = fread(text, 1, sizeof(text), f);
  fclose(f);
  return Create(text, n, 0);
}
/* Only used is cleared; the slot's other fields are overwritten when Create reuses it. */
EXPORT BOOL BASS_StreamFree(DWORD handle) {
  struct Stream* s = Find(handle);
  if (!s) return 0;
  s->used = 0;
  return 1;
}
/* Without restart, play resumes from the kept position. A stream that ended at its length
   therefore stops again on the next StandIn_Advance. */
EXPORT BOOL BASS_ChannelPlay(DWORD handle, BOOL restart) {
  struct Stream* s = Find(handle);
  if (!s) return 0;
  if (restart) s->position = 0;
  s->active = 1;
  return 1;
}
EXPORT BOOL BASS_ChannelStop(DWORD handle) {
  struct Stream* s = Find(handle);
  if (!s) return 0;
  s->active = 0;
  return 1;
}
#ifndef STANDIN_MINIMAL
EXPORT int BASS_ErrorGetCode(void) { return g.error; }
#endif
/* Returns 0 both for a stopped stream and for an unknown handle; the latter also sets ERROR_HANDLE
   through Find. */
EXPORT DWORD BASS_ChannelIsActive(DWORD handle) {
  struct Stream* s = Find(handle);
  return s && s->active ? 1 : 0;
}
/* Only the bits in mask are replaced; for example flags 4 with mask 4 sets bit 4 and keeps the
   rest. Returns the new flags, or (DWORD)-1 for a bad handle. */
EXPORT DWORD BASS_ChannelFlags(DWORD handle, DWORD flags, DWORD mask) {
  struct Stream* s = Find(handle);
  if (!s) return (DWORD)-1;
  s->flags = (s->flags & ~mask) | (flags & mask);
  return s->flags;
}
#ifndef STANDIN_MINIMAL
/* Every call is recorded, up to 8, even for a missing or null file (recorded as empty text). The
   returned handle is the recorded count, so loads after the eighth all return 8. */
EXPORT DWORD BASS_PluginLoad(const char* file, DWORD flags) {
  (void)flags;
  if (g.pluginCount < MAX_PLUGINS) {
    snprintf(g.plugins[g.pluginCount], sizeof(g.plugins[0]), "%s", file ? file : "");
    ++g.pluginCount;
  }
  if (!file || access(file, F_OK) != 0) {
    g.error = ERROR_FILEOPEN;
    return 0;
  }
  return (DWORD)g.pluginCount;
}
#endif
/* Only mode 0 is answered, with the byte position. Any other mode or a bad handle gives (QWORD)-1. */
EXPORT QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode) {
  struct Stream* s = Find(handle);
  return s && mode == 0 ? s->position : (QWORD)-1;
}
/* Only a live handle is required; for example 88200 bytes gives 0.5 s. */
EXPORT double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos) {
  return Find(handle) ? (double)pos / BYTES_PER_SECOND : -1.0;
}
#ifndef STANDIN_NO_LENGTH
EXPORT QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode) {
  struct Stream* s = Find(handle);
  return s && mode == 0 ? s->length : (QWORD)-1;
}
#endif

/* --- control for the tests --- */
EXPORT void StandIn_Reset(void) {
  /* Everything is zeroed, including recorded plug-ins and every stream. The volume default from
     the initializer is then restored. */
  memset(&g, 0, sizeof(g));
  g.volume = 10000;
}
EXPORT void StandIn_FailInit(int error) { g.initError = error; }
EXPORT int StandIn_IsInitialised(void) { return g.initialised; }
EXPORT int StandIn_InitDevice(void) { return g.initDevice; }
EXPORT DWORD StandIn_InitFrequency(void) { return g.initFrequency; }
EXPORT int StandIn_PluginCount(void) { return g.pluginCount; }
/* An out-of-range index gives an empty string instead of failing. */
EXPORT const char* StandIn_Plugin(int i) { return i >= 0 && i < g.pluginCount ? g.plugins[i] : ""; }
/* used is not checked, so a freed slot still reports how it was created. */
EXPORT int StandIn_FromMemory(DWORD handle) { return handle && handle <= MAX_STREAMS && g.streams[handle].fromMemory; }
EXPORT int StandIn_LiveStreams(void) {
  int n = 0;
  for (int h = 1; h <= MAX_STREAMS; ++h) n += g.streams[h].used;
  return n;
}
/* Moves every playing stream on: looping ones wrap, others stop at their end. */
EXPORT void StandIn_Advance(double seconds) {
  /* The step is truncated to whole bytes: 0.1 s is 17640. With a length of 88200 and position
     80000, the step reaches 97640. A stream with bit 4 set wraps to 9440; any other stream is
     clamped to 88200 and stopped. */
  const QWORD bytes = (QWORD)(seconds * BYTES_PER_SECOND);
  for (int h = 1; h <= MAX_STREAMS; ++h) {
    struct Stream* s = &g.streams[h];
    if (!s->used || !s->active) continue;
    s->position += bytes;
    if (s->position >= s->length) {
      if (s->flags & 4) {
        s->position %= s->length;
      } else {
        s->position = s->length;
        s->active = 0;
      }
    }
  }
}
