// The optional music library's C interface: the entry points the music
// player calls, with the types and constants of its documentation, and the
// process-wide pointers they are resolved into.
//
// The library is never shipped. When a user places it in the install folder
// (the folder of the running program) under its file name for this system,
// "lib" + the documented name without ".dll" + ".so" (so "bass.dll" is looked
// for as "libbass.so"), the player loads it from there by absolute path, and
// its plug-ins likewise; nothing is loaded from anywhere else.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

typedef uint64_t QWORD;
typedef DWORD HSTREAM;  // a stream channel; 0 = none
typedef DWORD HPLUGIN;  // a loaded plug-in; 0 = none

// Configuration options, channel flags and answers the player relies on.
constexpr DWORD BASS_CONFIG_GVOL_STREAM = 5;  // global stream volume, 0..10000
constexpr DWORD BASS_SAMPLE_LOOP = 4;         // channel flag: loop at the end
constexpr DWORD BASS_ACTIVE_PLAYING = 1;      // channel activity: playing
constexpr DWORD BASS_POS_BYTE = 0;            // positions and lengths in bytes
constexpr int BASS_DEFAULT_DEVICE = -1;

// The entry points, in the library's calling convention (the platform's C one).
extern "C" {
typedef BOOL (*PFN_BASS_Init)(int device, DWORD freq, DWORD flags, void* win, const void* clsid);
typedef BOOL (*PFN_BASS_Free)(void);
typedef BOOL (*PFN_BASS_SetConfig)(DWORD option, DWORD value);
typedef DWORD (*PFN_BASS_GetConfig)(DWORD option);
typedef DWORD (*PFN_BASS_GetVersion)(void);
typedef HSTREAM (*PFN_BASS_StreamCreateFile)(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags);
typedef BOOL (*PFN_BASS_StreamFree)(HSTREAM handle);
typedef BOOL (*PFN_BASS_ChannelPlay)(DWORD handle, BOOL restart);
typedef BOOL (*PFN_BASS_ChannelStop)(DWORD handle);
typedef int (*PFN_BASS_ErrorGetCode)(void);
typedef DWORD (*PFN_BASS_ChannelIsActive)(DWORD handle);
typedef DWORD (*PFN_BASS_ChannelFlags)(DWORD handle, DWORD flags, DWORD mask);
typedef HPLUGIN (*PFN_BASS_PluginLoad)(const char* file, DWORD flags);
typedef QWORD (*PFN_BASS_ChannelGetPosition)(DWORD handle, DWORD mode);
typedef double (*PFN_BASS_ChannelBytes2Seconds)(DWORD handle, QWORD pos);
typedef QWORD (*PFN_BASS_ChannelGetLength)(DWORD handle, DWORD mode);
}

// The resolved entry points (null until the player resolves them; all but
// BASS_ErrorGetCode and BASS_PluginLoad are needed for the library to be used).
struct MusicLibraryEntryPoints {
  PFN_BASS_Init BASS_Init = nullptr;
  PFN_BASS_Free BASS_Free = nullptr;
  PFN_BASS_SetConfig BASS_SetConfig = nullptr;
  PFN_BASS_GetConfig BASS_GetConfig = nullptr;
  PFN_BASS_GetVersion BASS_GetVersion = nullptr;
  PFN_BASS_StreamCreateFile BASS_StreamCreateFile = nullptr;
  PFN_BASS_StreamFree BASS_StreamFree = nullptr;
  PFN_BASS_ChannelPlay BASS_ChannelPlay = nullptr;
  PFN_BASS_ChannelStop BASS_ChannelStop = nullptr;
  PFN_BASS_ErrorGetCode BASS_ErrorGetCode = nullptr;
  PFN_BASS_ChannelIsActive BASS_ChannelIsActive = nullptr;
  PFN_BASS_ChannelFlags BASS_ChannelFlags = nullptr;
  PFN_BASS_PluginLoad BASS_PluginLoad = nullptr;
  PFN_BASS_ChannelGetPosition BASS_ChannelGetPosition = nullptr;
  PFN_BASS_ChannelBytes2Seconds BASS_ChannelBytes2Seconds = nullptr;
  PFN_BASS_ChannelGetLength BASS_ChannelGetLength = nullptr;

  // The last error code, 0 without BASS_ErrorGetCode.
  int ErrorCode() const { return BASS_ErrorGetCode ? BASS_ErrorGetCode() : 0; }
};
extern MusicLibraryEntryPoints g_MusicLibrary;

// Where a library file of the documented name ("bass.dll", "bassflac.dll")
// is looked for: its file name for this system in the install folder.
std::string MusicLibraryPath(const char* documentedName);

// The library's mute: its stream volume is one setting for every stream, so
// one saved volume is kept for the whole player, not one per track.
struct MusicLibraryMute {
  bool muted = false;
  DWORD savedVolume = 10000;  // the global stream volume to restore
};
