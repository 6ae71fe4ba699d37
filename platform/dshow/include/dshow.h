// DirectShow playback of music files: a filter graph that renders the sound
// of one media file (whatever the installed GStreamer plug-ins decode: WAV,
// FLAC, Ogg Vorbis, Opus, MP3, AAC ..., also the sound of a video file) into
// the same OpenAL mixer as DirectSound. A file it cannot decode fails
// RenderFile as on the platform. Volume and balance are in hundredths of a
// decibel. File names follow the layer's path rules ('\' or '/', letter case
// matched as a fallback); only regular files are opened.
//
// WaitForCompletion waits for EC_COMPLETE (or EC_ERRORABORT) while the graph
// runs; stopping or releasing the graph from another thread ends a waiting
// call with VFW_E_WRONG_STATE, so a worker thread blocked in it can always be
// stopped. In loopback mode (platform/audio.h) the end of a file comes with
// the rendered frames.
//
// Sections: codes and types, automation base, interfaces, identifiers.
#pragma once

#include <windows.h>

#include "objbase.h"

// ---------------------------------------------------------------------------
// Codes and types
// ---------------------------------------------------------------------------
#define VFW_E_NOT_FOUND ((HRESULT)0x80040216L)
#define VFW_E_CANNOT_RENDER ((HRESULT)0x80040218L)
#define VFW_E_WRONG_STATE ((HRESULT)0x80040227L)
#define VFW_E_UNKNOWN_FILE_TYPE ((HRESULT)0x80040240L)
#define VFW_E_INVALID_FILE_FORMAT ((HRESULT)0x80040241L)
#define VFW_E_UNSUPPORTED_STREAM ((HRESULT)0x80040265L)
#define VFW_E_NO_AUDIO_HARDWARE ((HRESULT)0x80040256L)
#define VFW_S_STATE_INTERMEDIATE ((HRESULT)0x00040237L)

#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03

#define OATRUE (-1)
#define OAFALSE (0)

typedef LONG_PTR OAEVENT;
typedef LONG_PTR OAHWND;
typedef double REFTIME;
typedef LONGLONG REFERENCE_TIME;
typedef WCHAR* BSTR;
typedef LONG DISPID;

typedef enum _FilterState { State_Stopped = 0, State_Paused = 1, State_Running = 2 } FILTER_STATE;
typedef LONG OAFilterState;

// IMediaSeeking capabilities and positioning flags.
#define AM_SEEKING_CanSeekAbsolute 0x1
#define AM_SEEKING_CanSeekForwards 0x2
#define AM_SEEKING_CanSeekBackwards 0x4
#define AM_SEEKING_CanGetCurrentPos 0x8
#define AM_SEEKING_CanGetStopPos 0x10
#define AM_SEEKING_CanGetDuration 0x20
#define AM_SEEKING_NoPositioning 0x0
#define AM_SEEKING_AbsolutePositioning 0x1
#define AM_SEEKING_RelativePositioning 0x2
#define AM_SEEKING_IncrementalPositioning 0x3
#define AM_SEEKING_PositioningBitsMask 0x3

// Objects that are only passed by pointer.
struct IBaseFilter;
struct IPin;
struct IEnumFilters;
struct IReferenceClock;
struct AM_MEDIA_TYPE;
struct ITypeInfo;
struct tagDISPPARAMS;
struct tagVARIANT;
struct tagEXCEPINFO;

// ---------------------------------------------------------------------------
// Automation base
// ---------------------------------------------------------------------------
#ifndef BQ_IDISPATCH_DEFINED
#define BQ_IDISPATCH_DEFINED
BQ_DEFINE_GUID(IID_IDispatch, 0x00020400, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
// Late binding is not offered: the type-information methods fail.
struct IDispatch : public IUnknown {
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) PURE;
  STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) PURE;
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPWSTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) PURE;
  STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, tagDISPPARAMS* pDispParams,
                    tagVARIANT* pVarResult, tagEXCEPINFO* pExcepInfo, UINT* puArgErr) PURE;
};
#endif

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------
struct IFilterGraph : public IUnknown {
  STDMETHOD(AddFilter)(IBaseFilter* pFilter, LPCWSTR pName) PURE;
  STDMETHOD(RemoveFilter)(IBaseFilter* pFilter) PURE;
  STDMETHOD(EnumFilters)(IEnumFilters** ppEnum) PURE;
  STDMETHOD(FindFilterByName)(LPCWSTR pName, IBaseFilter** ppFilter) PURE;
  STDMETHOD(ConnectDirect)(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(Reconnect)(IPin* ppin) PURE;
  STDMETHOD(Disconnect)(IPin* ppin) PURE;
  STDMETHOD(SetDefaultSyncSource)() PURE;
};

struct IGraphBuilder : public IFilterGraph {
  STDMETHOD(Connect)(IPin* ppinOut, IPin* ppinIn) PURE;
  STDMETHOD(Render)(IPin* ppinOut) PURE;
  // Renders one audio file (path as the platform spells it: '\' or '/').
  STDMETHOD(RenderFile)(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) PURE;
  STDMETHOD(AddSourceFilter)(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) PURE;
  STDMETHOD(SetLogFile)(DWORD_PTR hFile) PURE;
  STDMETHOD(Abort)() PURE;
  STDMETHOD(ShouldOperationContinue)() PURE;
};

struct IMediaControl : public IDispatch {
  STDMETHOD(Run)() PURE;
  STDMETHOD(Pause)() PURE;
  STDMETHOD(Stop)() PURE;
  STDMETHOD(GetState)(LONG msTimeout, OAFilterState* pfs) PURE;
  STDMETHOD(RenderFile)(BSTR strFilename) PURE;
  STDMETHOD(AddSourceFilter)(BSTR strFilename, IDispatch** ppUnk) PURE;
  STDMETHOD(get_FilterCollection)(IDispatch** ppUnk) PURE;
  STDMETHOD(get_RegFilterCollection)(IDispatch** ppUnk) PURE;
  STDMETHOD(StopWhenReady)() PURE;
};

struct IMediaEvent : public IDispatch {
  // A manual-reset event (win32/thread.h) set while events are waiting.
  STDMETHOD(GetEventHandle)(OAEVENT* hEvent) PURE;
  STDMETHOD(GetEvent)(long* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, long msTimeout) PURE;
  STDMETHOD(WaitForCompletion)(long msTimeout, long* pEvCode) PURE;
  STDMETHOD(CancelDefaultHandling)(long lEvCode) PURE;
  STDMETHOD(RestoreDefaultHandling)(long lEvCode) PURE;
  STDMETHOD(FreeEventParams)(long lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) PURE;
};

struct IMediaEventEx : public IMediaEvent {
  STDMETHOD(SetNotifyWindow)(OAHWND hwnd, long lMsg, LONG_PTR lInstanceData) PURE;
  STDMETHOD(SetNotifyFlags)(long lNoNotifyFlags) PURE;
  STDMETHOD(GetNotifyFlags)(long* lplNoNotifyFlags) PURE;
};

struct IMediaPosition : public IDispatch {
  STDMETHOD(get_Duration)(REFTIME* plength) PURE;
  STDMETHOD(put_CurrentPosition)(REFTIME llTime) PURE;
  STDMETHOD(get_CurrentPosition)(REFTIME* pllTime) PURE;
  STDMETHOD(get_StopTime)(REFTIME* pllTime) PURE;
  STDMETHOD(put_StopTime)(REFTIME llTime) PURE;
  STDMETHOD(get_PrerollTime)(REFTIME* pllTime) PURE;
  STDMETHOD(put_PrerollTime)(REFTIME llTime) PURE;
  STDMETHOD(put_Rate)(double dRate) PURE;
  STDMETHOD(get_Rate)(double* pdRate) PURE;
  STDMETHOD(CanSeekForward)(LONG* pCanSeekForward) PURE;
  STDMETHOD(CanSeekBackward)(LONG* pCanSeekBackward) PURE;
};

struct IMediaSeeking : public IUnknown {
  STDMETHOD(GetCapabilities)(DWORD* pCapabilities) PURE;
  STDMETHOD(CheckCapabilities)(DWORD* pCapabilities) PURE;
  STDMETHOD(IsFormatSupported)(const GUID* pFormat) PURE;
  STDMETHOD(QueryPreferredFormat)(GUID* pFormat) PURE;
  STDMETHOD(GetTimeFormat)(GUID* pFormat) PURE;
  STDMETHOD(IsUsingTimeFormat)(const GUID* pFormat) PURE;
  STDMETHOD(SetTimeFormat)(const GUID* pFormat) PURE;
  STDMETHOD(GetDuration)(LONGLONG* pDuration) PURE;
  STDMETHOD(GetStopPosition)(LONGLONG* pStop) PURE;
  STDMETHOD(GetCurrentPosition)(LONGLONG* pCurrent) PURE;
  STDMETHOD(ConvertTimeFormat)(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                               const GUID* pSourceFormat) PURE;
  STDMETHOD(SetPositions)(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) PURE;
  STDMETHOD(GetPositions)(LONGLONG* pCurrent, LONGLONG* pStop) PURE;
  STDMETHOD(GetAvailable)(LONGLONG* pEarliest, LONGLONG* pLatest) PURE;
  STDMETHOD(SetRate)(double dRate) PURE;
  STDMETHOD(GetRate)(double* pdRate) PURE;
  STDMETHOD(GetPreroll)(LONGLONG* pllPreroll) PURE;
};

struct IBasicAudio : public IDispatch {
  STDMETHOD(put_Volume)(long lVolume) PURE;
  STDMETHOD(get_Volume)(long* plVolume) PURE;
  STDMETHOD(put_Balance)(long lBalance) PURE;
  STDMETHOD(get_Balance)(long* plBalance) PURE;
};

// Video is never shown (nor decoded): graphs do not offer this interface.
struct IVideoWindow : public IDispatch {
  STDMETHOD(put_Caption)(BSTR strCaption) PURE;
  STDMETHOD(get_Caption)(BSTR* strCaption) PURE;
  STDMETHOD(put_WindowStyle)(long WindowStyle) PURE;
  STDMETHOD(get_WindowStyle)(long* WindowStyle) PURE;
  STDMETHOD(put_WindowStyleEx)(long WindowStyleEx) PURE;
  STDMETHOD(get_WindowStyleEx)(long* WindowStyleEx) PURE;
  STDMETHOD(put_AutoShow)(long AutoShow) PURE;
  STDMETHOD(get_AutoShow)(long* AutoShow) PURE;
  STDMETHOD(put_WindowState)(long WindowState) PURE;
  STDMETHOD(get_WindowState)(long* WindowState) PURE;
  STDMETHOD(put_BackgroundPalette)(long pBackgroundPalette) PURE;
  STDMETHOD(get_BackgroundPalette)(long* pBackgroundPalette) PURE;
  STDMETHOD(put_Visible)(long Visible) PURE;
  STDMETHOD(get_Visible)(long* pVisible) PURE;
  STDMETHOD(put_Left)(long Left) PURE;
  STDMETHOD(get_Left)(long* pLeft) PURE;
  STDMETHOD(put_Width)(long Width) PURE;
  STDMETHOD(get_Width)(long* pWidth) PURE;
  STDMETHOD(put_Top)(long Top) PURE;
  STDMETHOD(get_Top)(long* pTop) PURE;
  STDMETHOD(put_Height)(long Height) PURE;
  STDMETHOD(get_Height)(long* pHeight) PURE;
  STDMETHOD(put_Owner)(OAHWND Owner) PURE;
  STDMETHOD(get_Owner)(OAHWND* Owner) PURE;
  STDMETHOD(put_MessageDrain)(OAHWND Drain) PURE;
  STDMETHOD(get_MessageDrain)(OAHWND* Drain) PURE;
  STDMETHOD(get_BorderColor)(long* Color) PURE;
  STDMETHOD(put_BorderColor)(long Color) PURE;
  STDMETHOD(get_FullScreenMode)(long* FullScreenMode) PURE;
  STDMETHOD(put_FullScreenMode)(long FullScreenMode) PURE;
  STDMETHOD(SetWindowForeground)(long Focus) PURE;
  STDMETHOD(NotifyOwnerMessage)(OAHWND hwnd, long uMsg, LONG_PTR wParam, LONG_PTR lParam) PURE;
  STDMETHOD(SetWindowPosition)(long Left, long Top, long Width, long Height) PURE;
  STDMETHOD(GetWindowPosition)(long* pLeft, long* pTop, long* pWidth, long* pHeight) PURE;
  STDMETHOD(GetMinIdealImageSize)(long* pWidth, long* pHeight) PURE;
  STDMETHOD(GetMaxIdealImageSize)(long* pWidth, long* pHeight) PURE;
  STDMETHOD(GetRestorePosition)(long* pLeft, long* pTop, long* pWidth, long* pHeight) PURE;
  STDMETHOD(HideCursor)(long HideCursor) PURE;
  STDMETHOD(IsCursorHidden)(long* CursorHidden) PURE;
};

// ---------------------------------------------------------------------------
// Identifiers
// ---------------------------------------------------------------------------
BQ_DEFINE_GUID(CLSID_FilterGraph, 0xE436EBB3, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
BQ_DEFINE_GUID(IID_IFilterGraph, 0x56A8689F, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
BQ_DEFINE_GUID(IID_IGraphBuilder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
BQ_DEFINE_GUID(IID_IMediaControl, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
BQ_DEFINE_GUID(IID_IMediaPosition, 0x56A868B2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
BQ_DEFINE_GUID(IID_IBasicAudio, 0x56A868B3, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
BQ_DEFINE_GUID(IID_IVideoWindow, 0x56A868B4, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
BQ_DEFINE_GUID(IID_IMediaEvent, 0x56A868B6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
BQ_DEFINE_GUID(IID_IMediaEventEx, 0x56A868C0, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
BQ_DEFINE_GUID(IID_IMediaSeeking, 0x36B73880, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60);
BQ_DEFINE_GUID(TIME_FORMAT_MEDIA_TIME, 0x7B785574, 0x8C82, 0x11CF, 0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6);

typedef IGraphBuilder* LPGRAPHBUILDER;
