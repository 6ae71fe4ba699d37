// DirectSound 8 with 3-D buffers and the 3-D listener, over OpenAL.
// Names, record layouts and numeric values are those of the platform's
// interface; platform/audio.h has the layer's own switches (loopback
// rendering for tests, lost-buffer and failure hooks).
//
// Sections: result codes, flags and limits, records, interfaces, functions.
#pragma once

#include <windows.h>

#include <cfloat>

#include "mmsystem.h"

// ---------------------------------------------------------------------------
// Result codes
// ---------------------------------------------------------------------------
#define _FACDS 0x878
#define MAKE_DSHRESULT(code) MAKE_HRESULT(1, _FACDS, code)

#define DS_OK S_OK
#define DS_NO_VIRTUALIZATION MAKE_HRESULT(0, _FACDS, 10)
#define DSERR_ALLOCATED MAKE_DSHRESULT(10)
#define DSERR_CONTROLUNAVAIL MAKE_DSHRESULT(30)
#define DSERR_INVALIDPARAM E_INVALIDARG
#define DSERR_INVALIDCALL MAKE_DSHRESULT(50)
#define DSERR_GENERIC E_FAIL
#define DSERR_PRIOLEVELNEEDED MAKE_DSHRESULT(70)
#define DSERR_OUTOFMEMORY E_OUTOFMEMORY
#define DSERR_BADFORMAT MAKE_DSHRESULT(100)
#define DSERR_UNSUPPORTED E_NOTIMPL
#define DSERR_NODRIVER MAKE_DSHRESULT(120)
#define DSERR_ALREADYINITIALIZED MAKE_DSHRESULT(130)
#define DSERR_NOAGGREGATION ((HRESULT)0x80040110L)
#define DSERR_BUFFERLOST MAKE_DSHRESULT(150)
#define DSERR_OTHERAPPHASPRIO MAKE_DSHRESULT(160)
#define DSERR_UNINITIALIZED MAKE_DSHRESULT(170)
#define DSERR_NOINTERFACE E_NOINTERFACE
#define DSERR_ACCESSDENIED E_ACCESSDENIED
#define DSERR_BUFFERTOOSMALL MAKE_DSHRESULT(180)
#define DSERR_DS8_REQUIRED MAKE_DSHRESULT(190)
#define DSERR_SENDLOOP MAKE_DSHRESULT(200)
#define DSERR_BADSENDBUFFERGUID MAKE_DSHRESULT(210)
#define DSERR_FXUNAVAILABLE MAKE_DSHRESULT(220)
#define DSERR_OBJECTNOTFOUND MAKE_DSHRESULT(4449)

// ---------------------------------------------------------------------------
// Flags and limits
// ---------------------------------------------------------------------------
#define DSCAPS_PRIMARYMONO 0x00000001
#define DSCAPS_PRIMARYSTEREO 0x00000002
#define DSCAPS_PRIMARY8BIT 0x00000004
#define DSCAPS_PRIMARY16BIT 0x00000008
#define DSCAPS_CONTINUOUSRATE 0x00000010
#define DSCAPS_EMULDRIVER 0x00000020
#define DSCAPS_CERTIFIED 0x00000040
#define DSCAPS_SECONDARYMONO 0x00000100
#define DSCAPS_SECONDARYSTEREO 0x00000200
#define DSCAPS_SECONDARY8BIT 0x00000400
#define DSCAPS_SECONDARY16BIT 0x00000800

#define DSSCL_NORMAL 0x00000001
#define DSSCL_PRIORITY 0x00000002
#define DSSCL_EXCLUSIVE 0x00000003
#define DSSCL_WRITEPRIMARY 0x00000004

#define DSSPEAKER_DIRECTOUT 0x00000000
#define DSSPEAKER_HEADPHONE 0x00000001
#define DSSPEAKER_MONO 0x00000002
#define DSSPEAKER_QUAD 0x00000003
#define DSSPEAKER_STEREO 0x00000004
#define DSSPEAKER_SURROUND 0x00000005
#define DSSPEAKER_5POINT1 0x00000006
#define DSSPEAKER_7POINT1 0x00000007
#define DSSPEAKER_7POINT1_SURROUND 0x00000008
#define DSSPEAKER_5POINT1_SURROUND 0x00000009
#define DSSPEAKER_GEOMETRY_MIN 0x00000005
#define DSSPEAKER_GEOMETRY_NARROW 0x0000000A
#define DSSPEAKER_GEOMETRY_WIDE 0x00000014
#define DSSPEAKER_GEOMETRY_MAX 0x000000B4
#define DSSPEAKER_COMBINED(c, g) ((DWORD)(((BYTE)(c)) | ((DWORD)((BYTE)(g))) << 16))
#define DSSPEAKER_CONFIG(a) ((BYTE)(a))
#define DSSPEAKER_GEOMETRY(a) ((BYTE)(((DWORD)(a) >> 16) & 0x00FF))

#define DSBCAPS_PRIMARYBUFFER 0x00000001
#define DSBCAPS_STATIC 0x00000002
#define DSBCAPS_LOCHARDWARE 0x00000004
#define DSBCAPS_LOCSOFTWARE 0x00000008
#define DSBCAPS_CTRL3D 0x00000010
#define DSBCAPS_CTRLFREQUENCY 0x00000020
#define DSBCAPS_CTRLPAN 0x00000040
#define DSBCAPS_CTRLVOLUME 0x00000080
#define DSBCAPS_CTRLPOSITIONNOTIFY 0x00000100
#define DSBCAPS_CTRLFX 0x00000200
#define DSBCAPS_STICKYFOCUS 0x00004000
#define DSBCAPS_GLOBALFOCUS 0x00008000
#define DSBCAPS_GETCURRENTPOSITION2 0x00010000
#define DSBCAPS_MUTE3DATMAXDISTANCE 0x00020000
#define DSBCAPS_LOCDEFER 0x00040000
#define DSBCAPS_TRUEPLAYPOSITION 0x00080000

#define DSBPLAY_LOOPING 0x00000001
#define DSBPLAY_LOCHARDWARE 0x00000002
#define DSBPLAY_LOCSOFTWARE 0x00000004
#define DSBPLAY_TERMINATEBY_TIME 0x00000008
#define DSBPLAY_TERMINATEBY_DISTANCE 0x000000010
#define DSBPLAY_TERMINATEBY_PRIORITY 0x000000020

#define DSBSTATUS_PLAYING 0x00000001
#define DSBSTATUS_BUFFERLOST 0x00000002
#define DSBSTATUS_LOOPING 0x00000004
#define DSBSTATUS_LOCHARDWARE 0x00000008
#define DSBSTATUS_LOCSOFTWARE 0x00000010
#define DSBSTATUS_TERMINATED 0x00000020

#define DSBLOCK_FROMWRITECURSOR 0x00000001
#define DSBLOCK_ENTIREBUFFER 0x00000002

#define DSBFREQUENCY_ORIGINAL 0
#define DSBFREQUENCY_MIN 100
#define DSBFREQUENCY_MAX 200000
#define DSBPAN_LEFT -10000
#define DSBPAN_CENTER 0
#define DSBPAN_RIGHT 10000
#define DSBVOLUME_MIN -10000
#define DSBVOLUME_MAX 0
#define DSBSIZE_MIN 4
#define DSBSIZE_MAX 0x0FFFFFFF

#define DS3DMODE_NORMAL 0x00000000
#define DS3DMODE_HEADRELATIVE 0x00000001
#define DS3DMODE_DISABLE 0x00000002
#define DS3D_IMMEDIATE 0x00000000
#define DS3D_DEFERRED 0x00000001

#define DS3D_MINDISTANCEFACTOR FLT_MIN
#define DS3D_MAXDISTANCEFACTOR FLT_MAX
#define DS3D_DEFAULTDISTANCEFACTOR 1.0f
#define DS3D_MINROLLOFFFACTOR 0.0f
#define DS3D_MAXROLLOFFFACTOR 10.0f
#define DS3D_DEFAULTROLLOFFFACTOR 1.0f
#define DS3D_MINDOPPLERFACTOR 0.0f
#define DS3D_MAXDOPPLERFACTOR 10.0f
#define DS3D_DEFAULTDOPPLERFACTOR 1.0f
#define DS3D_DEFAULTMINDISTANCE 1.0f
#define DS3D_DEFAULTMAXDISTANCE 1000000000.0f
#define DS3D_MINCONEANGLE 0
#define DS3D_MAXCONEANGLE 360
#define DS3D_DEFAULTCONEANGLE 360
#define DS3D_DEFAULTCONEOUTSIDEVOLUME DSBVOLUME_MAX

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// The Direct3D headers define D3DVECTOR too: use theirs when they are on
// the include path, so that both can be included in either order.
#if __has_include(<d3d9types.h>)
#include <d3d9types.h>
#endif
#if !defined(D3DVECTOR_DEFINED) && !__has_include(<d3d9types.h>)
typedef struct _D3DVECTOR {
  float x;
  float y;
  float z;
} D3DVECTOR;
#endif
#ifndef D3DVECTOR_DEFINED
#define D3DVECTOR_DEFINED
#endif
typedef D3DVECTOR* LPD3DVECTOR;
typedef const D3DVECTOR* LPCD3DVECTOR;
typedef float D3DVALUE;
typedef float* LPD3DVALUE;

typedef struct _DSCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwMinSecondarySampleRate;
  DWORD dwMaxSecondarySampleRate;
  DWORD dwPrimaryBuffers;
  DWORD dwMaxHwMixingAllBuffers;
  DWORD dwMaxHwMixingStaticBuffers;
  DWORD dwMaxHwMixingStreamingBuffers;
  DWORD dwFreeHwMixingAllBuffers;
  DWORD dwFreeHwMixingStaticBuffers;
  DWORD dwFreeHwMixingStreamingBuffers;
  DWORD dwMaxHw3DAllBuffers;
  DWORD dwMaxHw3DStaticBuffers;
  DWORD dwMaxHw3DStreamingBuffers;
  DWORD dwFreeHw3DAllBuffers;
  DWORD dwFreeHw3DStaticBuffers;
  DWORD dwFreeHw3DStreamingBuffers;
  DWORD dwTotalHwMemBytes;
  DWORD dwFreeHwMemBytes;
  DWORD dwMaxContigFreeHwMemBytes;
  DWORD dwUnlockTransferRateHwBuffers;
  DWORD dwPlayCpuOverheadSwBuffers;
  DWORD dwReserved1;
  DWORD dwReserved2;
} DSCAPS, *LPDSCAPS;
typedef const DSCAPS* LPCDSCAPS;
static_assert(sizeof(DSCAPS) == 96, "DSCAPS is 96 bytes");

typedef struct _DSBCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwUnlockTransferRate;
  DWORD dwPlayCpuOverhead;
} DSBCAPS, *LPDSBCAPS;
typedef const DSBCAPS* LPCDSBCAPS;
static_assert(sizeof(DSBCAPS) == 20, "DSBCAPS is 20 bytes");

typedef struct _DSBUFFERDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  LPWAVEFORMATEX lpwfxFormat;
  GUID guid3DAlgorithm;
} DSBUFFERDESC, *LPDSBUFFERDESC;
typedef const DSBUFFERDESC* LPCDSBUFFERDESC;

typedef struct _DS3DBUFFER {
  DWORD dwSize;
  D3DVECTOR vPosition;
  D3DVECTOR vVelocity;
  DWORD dwInsideConeAngle;
  DWORD dwOutsideConeAngle;
  D3DVECTOR vConeOrientation;
  LONG lConeOutsideVolume;
  D3DVALUE flMinDistance;
  D3DVALUE flMaxDistance;
  DWORD dwMode;
} DS3DBUFFER, *LPDS3DBUFFER;
typedef const DS3DBUFFER* LPCDS3DBUFFER;
static_assert(sizeof(DS3DBUFFER) == 64, "DS3DBUFFER is 64 bytes");

typedef struct _DS3DLISTENER {
  DWORD dwSize;
  D3DVECTOR vPosition;
  D3DVECTOR vVelocity;
  D3DVECTOR vOrientFront;
  D3DVECTOR vOrientTop;
  D3DVALUE flDistanceFactor;
  D3DVALUE flRolloffFactor;
  D3DVALUE flDopplerFactor;
} DS3DLISTENER, *LPDS3DLISTENER;
typedef const DS3DLISTENER* LPCDS3DLISTENER;
static_assert(sizeof(DS3DLISTENER) == 64, "DS3DLISTENER is 64 bytes");

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------
BQ_DEFINE_GUID(IID_IDirectSound, 0x279AFA83, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);
BQ_DEFINE_GUID(IID_IDirectSoundBuffer, 0x279AFA85, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);
BQ_DEFINE_GUID(IID_IDirectSound3DListener, 0x279AFA84, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);
BQ_DEFINE_GUID(IID_IDirectSound3DBuffer, 0x279AFA86, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);
BQ_DEFINE_GUID(IID_IDirectSound8, 0xC50A7E93, 0xF395, 0x4834, 0x9E, 0xF6, 0x7F, 0xA9, 0x9D, 0xE5, 0x09, 0x66);
BQ_DEFINE_GUID(IID_IDirectSoundBuffer8, 0x6825A449, 0x7524, 0x4D82, 0x92, 0x0F, 0x50, 0xE3, 0x6A, 0xB3, 0xAB, 0x1E);
#define IID_IDirectSound3DListener8 IID_IDirectSound3DListener
#define IID_IDirectSound3DBuffer8 IID_IDirectSound3DBuffer
#define DS3DALG_DEFAULT GUID_NULL
#define DSDEVID_DefaultPlayback GUID_NULL

struct IDirectSoundBuffer;

struct IDirectSound : public IUnknown {
  STDMETHOD(CreateSoundBuffer)(LPCDSBUFFERDESC pcDSBufferDesc, IDirectSoundBuffer** ppDSBuffer, LPUNKNOWN pUnkOuter) PURE;
  STDMETHOD(GetCaps)(LPDSCAPS pDSCaps) PURE;
  STDMETHOD(DuplicateSoundBuffer)(IDirectSoundBuffer* pDSBufferOriginal, IDirectSoundBuffer** ppDSBufferDuplicate) PURE;
  STDMETHOD(SetCooperativeLevel)(HWND hwnd, DWORD dwLevel) PURE;
  STDMETHOD(Compact)() PURE;
  STDMETHOD(GetSpeakerConfig)(LPDWORD pdwSpeakerConfig) PURE;
  STDMETHOD(SetSpeakerConfig)(DWORD dwSpeakerConfig) PURE;
  STDMETHOD(Initialize)(LPCGUID pcGuidDevice) PURE;
};

struct IDirectSound8 : public IDirectSound {
  STDMETHOD(VerifyCertification)(LPDWORD pdwCertified) PURE;
};

struct IDirectSoundBuffer : public IUnknown {
  STDMETHOD(GetCaps)(LPDSBCAPS pDSBufferCaps) PURE;
  STDMETHOD(GetCurrentPosition)(LPDWORD pdwCurrentPlayCursor, LPDWORD pdwCurrentWriteCursor) PURE;
  STDMETHOD(GetFormat)(LPWAVEFORMATEX pwfxFormat, DWORD dwSizeAllocated, LPDWORD pdwSizeWritten) PURE;
  STDMETHOD(GetVolume)(LPLONG plVolume) PURE;
  STDMETHOD(GetPan)(LPLONG plPan) PURE;
  STDMETHOD(GetFrequency)(LPDWORD pdwFrequency) PURE;
  STDMETHOD(GetStatus)(LPDWORD pdwStatus) PURE;
  STDMETHOD(Initialize)(IDirectSound* pDirectSound, LPCDSBUFFERDESC pcDSBufferDesc) PURE;
  STDMETHOD(Lock)(DWORD dwOffset, DWORD dwBytes, LPVOID* ppvAudioPtr1, LPDWORD pdwAudioBytes1, LPVOID* ppvAudioPtr2,
                  LPDWORD pdwAudioBytes2, DWORD dwFlags) PURE;
  STDMETHOD(Play)(DWORD dwReserved1, DWORD dwPriority, DWORD dwFlags) PURE;
  STDMETHOD(SetCurrentPosition)(DWORD dwNewPosition) PURE;
  STDMETHOD(SetFormat)(LPCWAVEFORMATEX pcfxFormat) PURE;
  STDMETHOD(SetVolume)(LONG lVolume) PURE;
  STDMETHOD(SetPan)(LONG lPan) PURE;
  STDMETHOD(SetFrequency)(DWORD dwFrequency) PURE;
  STDMETHOD(Stop)() PURE;
  STDMETHOD(Unlock)(LPVOID pvAudioPtr1, DWORD dwAudioBytes1, LPVOID pvAudioPtr2, DWORD dwAudioBytes2) PURE;
  STDMETHOD(Restore)() PURE;
};

struct IDirectSoundBuffer8 : public IDirectSoundBuffer {
  STDMETHOD(SetFX)(DWORD dwEffectsCount, void* pDSFXDesc, LPDWORD pdwResultCodes) PURE;
  STDMETHOD(AcquireResources)(DWORD dwFlags, DWORD dwEffectsCount, LPDWORD pdwResultCodes) PURE;
  STDMETHOD(GetObjectInPath)(REFGUID rguidObject, DWORD dwIndex, REFGUID rguidInterface, LPVOID* ppObject) PURE;
};

struct IDirectSound3DListener : public IUnknown {
  STDMETHOD(GetAllParameters)(LPDS3DLISTENER pListener) PURE;
  STDMETHOD(GetDistanceFactor)(D3DVALUE* pflDistanceFactor) PURE;
  STDMETHOD(GetDopplerFactor)(D3DVALUE* pflDopplerFactor) PURE;
  STDMETHOD(GetOrientation)(D3DVECTOR* pvOrientFront, D3DVECTOR* pvOrientTop) PURE;
  STDMETHOD(GetPosition)(D3DVECTOR* pvPosition) PURE;
  STDMETHOD(GetRolloffFactor)(D3DVALUE* pflRolloffFactor) PURE;
  STDMETHOD(GetVelocity)(D3DVECTOR* pvVelocity) PURE;
  STDMETHOD(SetAllParameters)(LPCDS3DLISTENER pcListener, DWORD dwApply) PURE;
  STDMETHOD(SetDistanceFactor)(D3DVALUE flDistanceFactor, DWORD dwApply) PURE;
  STDMETHOD(SetDopplerFactor)(D3DVALUE flDopplerFactor, DWORD dwApply) PURE;
  STDMETHOD(SetOrientation)(D3DVALUE xFront, D3DVALUE yFront, D3DVALUE zFront, D3DVALUE xTop, D3DVALUE yTop,
                            D3DVALUE zTop, DWORD dwApply) PURE;
  STDMETHOD(SetPosition)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) PURE;
  STDMETHOD(SetRolloffFactor)(D3DVALUE flRolloffFactor, DWORD dwApply) PURE;
  STDMETHOD(SetVelocity)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) PURE;
  STDMETHOD(CommitDeferredSettings)() PURE;
};

struct IDirectSound3DBuffer : public IUnknown {
  STDMETHOD(GetAllParameters)(LPDS3DBUFFER pDs3dBuffer) PURE;
  STDMETHOD(GetConeAngles)(LPDWORD pdwInsideConeAngle, LPDWORD pdwOutsideConeAngle) PURE;
  STDMETHOD(GetConeOrientation)(D3DVECTOR* pvOrientation) PURE;
  STDMETHOD(GetConeOutsideVolume)(LPLONG plConeOutsideVolume) PURE;
  STDMETHOD(GetMaxDistance)(D3DVALUE* pflMaxDistance) PURE;
  STDMETHOD(GetMinDistance)(D3DVALUE* pflMinDistance) PURE;
  STDMETHOD(GetMode)(LPDWORD pdwMode) PURE;
  STDMETHOD(GetPosition)(D3DVECTOR* pvPosition) PURE;
  STDMETHOD(GetVelocity)(D3DVECTOR* pvVelocity) PURE;
  STDMETHOD(SetAllParameters)(LPCDS3DBUFFER pcDs3dBuffer, DWORD dwApply) PURE;
  STDMETHOD(SetConeAngles)(DWORD dwInsideConeAngle, DWORD dwOutsideConeAngle, DWORD dwApply) PURE;
  STDMETHOD(SetConeOrientation)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) PURE;
  STDMETHOD(SetConeOutsideVolume)(LONG lConeOutsideVolume, DWORD dwApply) PURE;
  STDMETHOD(SetMaxDistance)(D3DVALUE flMaxDistance, DWORD dwApply) PURE;
  STDMETHOD(SetMinDistance)(D3DVALUE flMinDistance, DWORD dwApply) PURE;
  STDMETHOD(SetMode)(DWORD dwMode, DWORD dwApply) PURE;
  STDMETHOD(SetPosition)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) PURE;
  STDMETHOD(SetVelocity)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) PURE;
};

typedef IDirectSound3DListener IDirectSound3DListener8;
typedef IDirectSound3DBuffer IDirectSound3DBuffer8;
typedef IDirectSound* LPDIRECTSOUND;
typedef IDirectSound8* LPDIRECTSOUND8;
typedef IDirectSoundBuffer* LPDIRECTSOUNDBUFFER;
typedef IDirectSoundBuffer8* LPDIRECTSOUNDBUFFER8;
typedef IDirectSound3DListener* LPDIRECTSOUND3DLISTENER;
typedef IDirectSound3DListener8* LPDIRECTSOUND3DLISTENER8;
typedef IDirectSound3DBuffer* LPDIRECTSOUND3DBUFFER;
typedef IDirectSound3DBuffer8* LPDIRECTSOUND3DBUFFER8;

// ---------------------------------------------------------------------------
// Functions
// ---------------------------------------------------------------------------
typedef BOOL(CALLBACK* LPDSENUMCALLBACKA)(LPGUID lpGuid, LPCSTR lpcstrDescription, LPCSTR lpcstrModule,
                                          LPVOID lpContext);
#define LPDSENUMCALLBACK LPDSENUMCALLBACKA

// Lists the default device ("Primary Sound Driver", GUID NULL) and the
// output devices OpenAL knows.
HRESULT WINAPI DirectSoundEnumerateA(LPDSENUMCALLBACKA pDSEnumCallback, LPVOID pContext);
#define DirectSoundEnumerate DirectSoundEnumerateA
// Opens the process's audio output (see platform/audio.h) and returns a
// device on it. Only the default device (NULL or GUID_NULL) exists.
HRESULT WINAPI DirectSoundCreate(LPCGUID pcGuidDevice, LPDIRECTSOUND* ppDS, LPUNKNOWN pUnkOuter);
HRESULT WINAPI DirectSoundCreate8(LPCGUID pcGuidDevice, LPDIRECTSOUND8* ppDS8, LPUNKNOWN pUnkOuter);
