// The filter graph: one media file decoded by GStreamer (a playbin whose
// audio ends in an application sink) and streamed into an OpenAL source of
// the shared output, with the control, event, position, seeking and audio
// interfaces the graph manager offers. Volume, balance and mixing stay in
// the OpenAL output, beside every other sound; the pipeline only decodes.
// Video streams are never decoded: a file with video plays its sound.
//
// The pipeline decodes ahead of the output into its sink (a few buffers),
// never against a clock: the output's own progress is what is heard, so
// positions and the end of the file follow the rendered frames. A stopped
// graph holds no pipeline threads and no open file; Run prerolls again.
//
// Locks: m_control serialises the operations that change the pipeline's
// state; the engine mutex guards the decoded queue and is taken after it
// (a seek, quick on a local file, runs under both). Pump runs under the
// engine mutex and only pulls from the sink. No pipeline thread ever takes
// either lock.
//
// Sections: helpers, the graph object, control, events, position and
// seeking, audio, building the graph, creation.
#include <dshow.h>
#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "audio_engine.h"
#include "platform/audio.h"
#include "platform/log.h"
#include "win32/file.h"
#if __has_include("win32/thread.h")
#include "win32/thread.h"
#define BQ_DSHOW_EVENT_HANDLE 1
#endif

namespace platform::dshow {
namespace {

using platform::audio::EngineMutex;
using Guard = std::lock_guard<std::recursive_mutex>;

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

// A wide file name (UTF-32 units, or UTF-16 with surrogate pairs) as a UTF-8
// host path with '/' separators.
std::string HostPath(LPCWSTR wide) {
  std::string out;
  for (size_t i = 0; wide[i]; ++i) {
    uint32_t c = static_cast<uint32_t>(wide[i]);
    if (c >= 0xD800 && c <= 0xDBFF && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(wide[i + 1]) - 0xDC00);
      ++i;
    }
    if (c == '\\') c = '/';
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

constexpr double kUnitsPerSecond = 10000000.0;  // REFERENCE_TIME

// playbin's "flags": decode audio only (no video, no subtitles, no software
// volume: the volume is the OpenAL source's).
constexpr guint kPlayFlagAudio = 0x2;

// How long a state change or, in loopback mode, the next decoded buffer is
// waited for before the file counts as broken.
constexpr GstClockTime kWaitLimit = 10 * GST_SECOND;

bool GstReady() {
  static const bool ready = [] {
    GError* error = nullptr;
    if (gst_init_check(nullptr, nullptr, &error)) return true;
    platform::Log("dshow: GStreamer cannot start: %s", error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return false;
  }();
  return ready;
}

// The first error message waiting on the pipeline's bus (logged), or false.
bool TakeBusError(GstElement* pipeline, const std::string& path) {
  GstBus* bus = gst_element_get_bus(pipeline);
  if (!bus) return false;
  bool failed = false;
  while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    if (!failed) {
      GError* error = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_error(message, &error, &debug);
      platform::Log("dshow: \"%s\": %s", path.c_str(), error ? error->message : "decoding failed");
      if (error) g_error_free(error);
      g_free(debug);
    }
    failed = true;
    gst_message_unref(message);
  }
  gst_object_unref(bus);
  return failed;
}

struct Event {
  long code;
  LONG_PTR param1;
  LONG_PTR param2;
};

// ---------------------------------------------------------------------------
// The graph object
// ---------------------------------------------------------------------------
class FilterGraph final : public IGraphBuilder,
                          public IMediaControl,
                          public IMediaEventEx,
                          public IMediaPosition,
                          public IMediaSeeking,
                          public IBasicAudio,
                          public platform::audio::Streamer {
 public:
  FilterGraph() { m_hasOutput = platform::audio::Acquire(); }
  ~FilterGraph();

  // IUnknown
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
  STDMETHOD_(ULONG, Release)() override {
    ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }
  // IDispatch (no late binding)
  STDMETHOD(GetTypeInfoCount)(UINT* p) override {
    if (!p) return E_POINTER;
    *p = 0;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPWSTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, tagDISPPARAMS*, tagVARIANT*, tagEXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // IFilterGraph / IGraphBuilder
  STDMETHOD(AddFilter)(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHOD(RemoveFilter)(IBaseFilter*) override { return E_NOTIMPL; }
  STDMETHOD(EnumFilters)(IEnumFilters**) override { return E_NOTIMPL; }
  STDMETHOD(FindFilterByName)(LPCWSTR, IBaseFilter**) override { return VFW_E_NOT_FOUND; }
  STDMETHOD(ConnectDirect)(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHOD(Reconnect)(IPin*) override { return E_NOTIMPL; }
  STDMETHOD(Disconnect)(IPin*) override { return E_NOTIMPL; }
  STDMETHOD(SetDefaultSyncSource)() override { return S_OK; }
  STDMETHOD(Connect)(IPin*, IPin*) override { return E_NOTIMPL; }
  STDMETHOD(Render)(IPin*) override { return E_NOTIMPL; }
  STDMETHOD(RenderFile)(LPCWSTR file, LPCWSTR playList) override;
  STDMETHOD(AddSourceFilter)(LPCWSTR, LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  STDMETHOD(SetLogFile)(DWORD_PTR) override { return S_OK; }
  STDMETHOD(Abort)() override { return S_OK; }
  STDMETHOD(ShouldOperationContinue)() override { return S_OK; }

  // IMediaControl
  STDMETHOD(Run)() override;
  STDMETHOD(Pause)() override;
  STDMETHOD(Stop)() override;
  STDMETHOD(GetState)(LONG, OAFilterState* pfs) override {
    if (!pfs) return E_POINTER;
    *pfs = m_state.load();
    return S_OK;
  }
  STDMETHOD(RenderFile)(BSTR file) override { return RenderFile(file, nullptr); }
  STDMETHOD(AddSourceFilter)(BSTR, IDispatch**) override { return E_NOTIMPL; }
  STDMETHOD(get_FilterCollection)(IDispatch**) override { return E_NOTIMPL; }
  STDMETHOD(get_RegFilterCollection)(IDispatch**) override { return E_NOTIMPL; }
  STDMETHOD(StopWhenReady)() override { return Stop(); }

  // IMediaEvent / IMediaEventEx
  STDMETHOD(GetEventHandle)(OAEVENT* handle) override;
  STDMETHOD(GetEvent)(long* code, LONG_PTR* p1, LONG_PTR* p2, long msTimeout) override;
  STDMETHOD(WaitForCompletion)(long msTimeout, long* code) override;
  STDMETHOD(CancelDefaultHandling)(long) override { return S_OK; }
  STDMETHOD(RestoreDefaultHandling)(long) override { return S_OK; }
  STDMETHOD(FreeEventParams)(long, LONG_PTR, LONG_PTR) override { return S_OK; }
  STDMETHOD(SetNotifyWindow)(OAHWND, long, LONG_PTR) override { return E_NOTIMPL; }
  STDMETHOD(SetNotifyFlags)(long flags) override {
    m_notifyFlags = flags;
    return S_OK;
  }
  STDMETHOD(GetNotifyFlags)(long* flags) override {
    if (!flags) return E_POINTER;
    *flags = m_notifyFlags;
    return S_OK;
  }

  // IMediaPosition
  STDMETHOD(get_Duration)(REFTIME* length) override;
  STDMETHOD(put_CurrentPosition)(REFTIME time) override;
  STDMETHOD(get_CurrentPosition)(REFTIME* time) override;
  STDMETHOD(get_StopTime)(REFTIME* time) override { return get_Duration(time); }
  STDMETHOD(put_StopTime)(REFTIME) override { return E_NOTIMPL; }
  STDMETHOD(get_PrerollTime)(REFTIME* time) override {
    if (!time) return E_POINTER;
    *time = 0;
    return S_OK;
  }
  STDMETHOD(put_PrerollTime)(REFTIME) override { return S_OK; }
  STDMETHOD(put_Rate)(double rate) override { return SetRate(rate); }
  STDMETHOD(get_Rate)(double* rate) override { return GetRate(rate); }
  STDMETHOD(CanSeekForward)(LONG* can) override {
    if (!can) return E_POINTER;
    *can = OATRUE;
    return S_OK;
  }
  STDMETHOD(CanSeekBackward)(LONG* can) override { return CanSeekForward(can); }

  // IMediaSeeking
  STDMETHOD(GetCapabilities)(DWORD* caps) override {
    if (!caps) return E_POINTER;
    *caps = kSeekingCaps;
    return S_OK;
  }
  STDMETHOD(CheckCapabilities)(DWORD* caps) override {
    if (!caps) return E_POINTER;
    DWORD asked = *caps;
    *caps &= kSeekingCaps;
    return *caps == asked ? S_OK : (*caps ? S_FALSE : E_FAIL);
  }
  STDMETHOD(IsFormatSupported)(const GUID* f) override {
    if (!f) return E_POINTER;
    return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
  }
  STDMETHOD(QueryPreferredFormat)(GUID* f) override { return GetTimeFormat(f); }
  STDMETHOD(GetTimeFormat)(GUID* f) override {
    if (!f) return E_POINTER;
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  STDMETHOD(IsUsingTimeFormat)(const GUID* f) override { return IsFormatSupported(f); }
  STDMETHOD(SetTimeFormat)(const GUID* f) override {
    if (!f) return E_POINTER;
    return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
  }
  STDMETHOD(GetDuration)(LONGLONG* duration) override;
  STDMETHOD(GetStopPosition)(LONGLONG* stop) override { return GetDuration(stop); }
  STDMETHOD(GetCurrentPosition)(LONGLONG* current) override;
  STDMETHOD(ConvertTimeFormat)(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                               const GUID* sourceFormat) override {
    if (!target) return E_POINTER;
    if ((targetFormat && *targetFormat != TIME_FORMAT_MEDIA_TIME) ||
        (sourceFormat && *sourceFormat != TIME_FORMAT_MEDIA_TIME)) {
      return E_INVALIDARG;
    }
    *target = source;
    return S_OK;
  }
  STDMETHOD(SetPositions)(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  STDMETHOD(GetPositions)(LONGLONG* current, LONGLONG* stop) override {
    if (current && FAILED(GetCurrentPosition(current))) return E_FAIL;
    if (stop && FAILED(GetDuration(stop))) return E_FAIL;
    return S_OK;
  }
  STDMETHOD(GetAvailable)(LONGLONG* earliest, LONGLONG* latest) override {
    if (earliest) *earliest = 0;
    return latest ? GetDuration(latest) : S_OK;
  }
  STDMETHOD(SetRate)(double rate) override;
  STDMETHOD(GetRate)(double* rate) override {
    if (!rate) return E_POINTER;
    *rate = m_rate;
    return S_OK;
  }
  STDMETHOD(GetPreroll)(LONGLONG* preroll) override {
    if (!preroll) return E_POINTER;
    *preroll = 0;
    return S_OK;
  }

  // IBasicAudio
  STDMETHOD(put_Volume)(long volume) override;
  STDMETHOD(get_Volume)(long* volume) override {
    if (!volume) return E_POINTER;
    *volume = m_volume;
    return S_OK;
  }
  STDMETHOD(put_Balance)(long balance) override;
  STDMETHOD(get_Balance)(long* balance) override {
    if (!balance) return E_POINTER;
    *balance = m_balance;
    return S_OK;
  }

  void Pump() override;

 private:
  static constexpr DWORD kSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                        AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                                        AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

  uint64_t TotalFrames() const { return m_totalFrames; }
  uint64_t CurrentFrame();
  // Flushes what is queued and moves the decoder to `frame` (engine mutex
  // held; the pipeline must be prerolled).
  void SeekTo(uint64_t frame);
  // Takes one decoded buffer into the queue; false when none came.
  bool PullOne(GstClockTime timeout);
  void PostEvent(long code, LONG_PTR p1, LONG_PTR p2);
  void WakeWaiters();
  void ClearSignalIfEmpty();
  // Pipeline state changes, m_control held and the engine mutex not.
  bool Preroll();
  void Shutdown();

  std::atomic<ULONG> m_refs{1};
  bool m_hasOutput = false;
  std::atomic<LONG> m_state{State_Stopped};
  std::mutex m_control;

  // The pipeline (set by RenderFile, released by the destructor).
  GstElement* m_pipeline = nullptr;
  GstAppSink* m_sink = nullptr;
  bool m_prerolled = false;  // PAUSED or PLAYING, else READY
  std::string m_path;
  int m_sampleRate = 0;  // of the decoded data (the file's own rate)
  int m_channels = 0;
  uint64_t m_totalFrames = 0;

  // Decoding and playback (engine mutex).
  platform::audio::SourceQueue m_queue;
  std::vector<float> m_stereo;
  uint64_t m_position = 0;   // frame where playing starts or resumes
  uint64_t m_decodePos = 0;  // frame after the last one queued
  uint64_t m_skipUntil = 0;  // decoded frames before this one are dropped (after a seek)
  uint64_t m_waitedSlices = 0;  // loopback mode: 50 ms waits in a row without data
  bool m_eof = false;
  bool m_completeSent = false;
  bool m_registered = false;
  long m_volume = 0;
  long m_balance = 0;
  double m_rate = 1.0;
  long m_notifyFlags = 0;

  // Events (their own mutex: waits never hold the engine mutex).
  std::mutex m_eventMutex;
  std::condition_variable m_eventCv;
  std::deque<Event> m_events;
  uint64_t m_wakeGeneration = 0;
  HANDLE m_eventHandle = nullptr;
};

FilterGraph::~FilterGraph() {
  WakeWaiters();
  {
    Guard lock(EngineMutex());
    platform::audio::Unregister(this);
    m_queue.Destroy();
  }
  {
    std::lock_guard<std::mutex> control(m_control);
    Shutdown();
  }
#ifdef BQ_DSHOW_EVENT_HANDLE
  if (m_eventHandle) CloseHandle(m_eventHandle);
#endif
  if (m_hasOutput) platform::audio::Release();
}

HRESULT FilterGraph::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IFilterGraph || riid == IID_IGraphBuilder) {
    *ppv = static_cast<IGraphBuilder*>(this);
  } else if (riid == IID_IMediaControl || riid == IID_IDispatch) {
    *ppv = static_cast<IMediaControl*>(this);
  } else if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx) {
    *ppv = static_cast<IMediaEventEx*>(this);
  } else if (riid == IID_IMediaPosition) {
    *ppv = static_cast<IMediaPosition*>(this);
  } else if (riid == IID_IMediaSeeking) {
    *ppv = static_cast<IMediaSeeking*>(this);
  } else if (riid == IID_IBasicAudio) {
    *ppv = static_cast<IBasicAudio*>(this);
  } else {
    return E_NOINTERFACE;  // no video: IVideoWindow is not offered
  }
  AddRef();
  return S_OK;
}

// ---------------------------------------------------------------------------
// Control
// ---------------------------------------------------------------------------
bool FilterGraph::PullOne(GstClockTime timeout) {
  GstSample* sample = gst_app_sink_try_pull_sample(m_sink, timeout);
  if (!sample) return false;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map{};
  if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    const size_t frameBytes = sizeof(float) * static_cast<size_t>(m_channels);
    uint64_t frames = map.size / frameBytes;
    uint64_t start = m_decodePos;
    if (GST_BUFFER_PTS_IS_VALID(buffer)) {
      // Time stamps in nanoseconds round to a frame either way: a difference
      // of one frame from where the last buffer ended is not a gap.
      const uint64_t stamped =
          gst_util_uint64_scale_round(GST_BUFFER_PTS(buffer), static_cast<guint64>(m_sampleRate), GST_SECOND);
      if (stamped + 1 < start || stamped > start + 1) start = stamped;
    }
    // A seek may land a little before its target: what lies before it goes.
    uint64_t skip = start < m_skipUntil ? std::min(frames, m_skipUntil - start) : 0;
    const float* data = reinterpret_cast<const float*>(map.data) + skip * static_cast<uint64_t>(m_channels);
    frames -= skip;
    start += skip;
    if (frames > 0) {
      const float left = m_balance > 0 ? platform::audio::MillibelsToGain(-m_balance) : 1.0f;
      const float right = m_balance < 0 ? platform::audio::MillibelsToGain(m_balance) : 1.0f;
      m_stereo.resize(static_cast<size_t>(frames) * 2);
      for (uint64_t i = 0; i < frames; ++i) {
        const float* f = data + i * static_cast<uint64_t>(m_channels);
        const float l = std::isfinite(f[0]) ? f[0] : 0.0f;
        const float r = m_channels > 1 ? (std::isfinite(f[1]) ? f[1] : 0.0f) : l;
        m_stereo[2 * i] = l * left;
        m_stereo[2 * i + 1] = r * right;
      }
      m_queue.Push(m_stereo.data(), static_cast<uint32_t>(frames), 2, m_sampleRate, start);
      m_decodePos = start + frames;
    }
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return true;
}

void FilterGraph::Pump() {
  if (m_state.load() != State_Running || !m_sink || !m_queue.Valid()) return;
  m_queue.Reclaim();
  // In loopback mode the output only moves when a test renders it, so the
  // decoder is waited for: what is heard never depends on the machine's speed.
  const bool wait = platform::dsound::IsLoopbackOpen();
  const uint64_t target =
      static_cast<uint64_t>(std::ceil(m_sampleRate * m_rate * platform::audio::kQueueAheadSeconds));
  while (!m_eof && m_queue.QueuedFrames() - m_queue.PlayedFrames() < target) {
    if (TakeBusError(m_pipeline, m_path)) {
      m_eof = true;
      m_completeSent = true;
      PostEvent(EC_ERRORABORT, VFW_E_INVALID_FILE_FORMAT, 0);
      break;
    }
    if (PullOne(wait ? 50 * GST_MSECOND : 0)) {
      m_waitedSlices = 0;
      continue;
    }
    if (gst_app_sink_is_eos(m_sink)) {
      m_eof = true;
      // The true length is what was decoded; a header's estimate may differ.
      // One frame either way is the rounding of time stamps, not a difference.
      if (m_totalFrames > 0 && m_decodePos + 1 >= m_totalFrames && m_decodePos <= m_totalFrames + 1) {
        m_decodePos = m_totalFrames;
      } else {
        m_totalFrames = m_decodePos;
      }
      break;
    }
    if (!wait) break;
    if (++m_waitedSlices * 50 * GST_MSECOND >= kWaitLimit) {
      m_waitedSlices = 0;
      platform::Log("dshow: \"%s\" stopped delivering data", m_path.c_str());
      m_eof = true;
      m_completeSent = true;
      PostEvent(EC_ERRORABORT, VFW_E_WRONG_STATE, 0);
      break;
    }
  }
  if (m_queue.Queued().empty() && m_eof) {
    m_position = m_decodePos;
    if (!m_completeSent) {
      m_completeSent = true;
      PostEvent(EC_COMPLETE, S_OK, 0);
    }
    return;
  }
  m_queue.Play();
}

uint64_t FilterGraph::CurrentFrame() {
  if (m_state.load() == State_Stopped || m_queue.Queued().empty()) return m_position;
  m_queue.Reclaim();
  uint64_t played = m_queue.PlayedFrames();
  for (const auto& c : m_queue.Queued()) {
    if (played < c.frames) return c.tag + played;
    played -= c.frames;
  }
  return m_decodePos;
}

void FilterGraph::SeekTo(uint64_t frame) {
  if (m_totalFrames > 0) frame = std::min(frame, m_totalFrames);
  m_queue.Flush();
  if (m_pipeline && m_prerolled) {
    if (frame == 0) {
      // Back to the start by starting again: decoders that need to run in
      // after a seek (Opus, Vorbis) would otherwise click at every loop.
      const bool running = m_state.load() == State_Running;
      gst_element_set_state(m_pipeline, GST_STATE_READY);
      m_prerolled = false;
      if (Preroll() && running) gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    } else {
      const gint64 at =
          static_cast<gint64>(gst_util_uint64_scale(frame, GST_SECOND, static_cast<guint64>(m_sampleRate)));
      if (!gst_element_seek_simple(m_pipeline, GST_FORMAT_TIME,
                                   static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), at)) {
        platform::Log("dshow: \"%s\" cannot seek", m_path.c_str());
      }
    }
  }
  m_position = m_decodePos = m_skipUntil = frame;
  m_eof = false;
  m_completeSent = false;
}

bool FilterGraph::Preroll() {
  if (m_prerolled) return true;
  if (gst_element_set_state(m_pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE ||
      gst_element_get_state(m_pipeline, nullptr, nullptr, kWaitLimit) != GST_STATE_CHANGE_SUCCESS) {
    if (!TakeBusError(m_pipeline, m_path)) platform::Log("dshow: \"%s\" does not start", m_path.c_str());
    gst_element_set_state(m_pipeline, GST_STATE_READY);
    return false;
  }
  m_prerolled = true;
  return true;
}

void FilterGraph::Shutdown() {
  if (!m_pipeline) return;
  gst_element_set_state(m_pipeline, GST_STATE_NULL);
  if (m_sink) gst_object_unref(m_sink);
  gst_object_unref(m_pipeline);
  m_sink = nullptr;
  m_pipeline = nullptr;
  m_prerolled = false;
}

HRESULT FilterGraph::Run() {
  std::lock_guard<std::mutex> control(m_control);
  if (!m_pipeline) {
    // An empty graph has nothing to render: it completes at once.
    if (m_state.exchange(State_Running) != State_Running) PostEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
  }
  if (m_state.load() == State_Running) return S_OK;
  const bool fromStop = !m_prerolled;
  if (!Preroll()) {
    PostEvent(EC_ERRORABORT, VFW_E_INVALID_FILE_FORMAT, 0);
    return E_FAIL;
  }
  Guard lock(EngineMutex());
  if (fromStop) {
    // A fresh preroll starts at the beginning; elsewhere is a seek away.
    if (m_position > 0) {
      SeekTo(m_position);
    } else {
      m_queue.Flush();
      m_decodePos = m_skipUntil = 0;
      m_eof = m_completeSent = false;
    }
  }
  gst_element_set_state(m_pipeline, GST_STATE_PLAYING);  // sync is off: no waiting for a clock
  m_state = State_Running;
  Pump();
  return S_OK;
}

HRESULT FilterGraph::Pause() {
  std::lock_guard<std::mutex> control(m_control);
  if (m_pipeline && !m_prerolled) {
    if (!Preroll()) return E_FAIL;
    Guard lock(EngineMutex());
    if (m_position > 0) SeekTo(m_position);
  }
  Guard lock(EngineMutex());
  const LONG before = m_state.exchange(State_Paused);
  if (before == State_Running) {
    m_position = CurrentFrame();
    m_queue.Pause();
  }
  return S_OK;
}

HRESULT FilterGraph::Stop() {
  {
    std::lock_guard<std::mutex> control(m_control);
    {
      Guard lock(EngineMutex());
      if (m_state.load() != State_Stopped) m_position = CurrentFrame();
      m_queue.Flush();
      m_state = State_Stopped;
    }
    // A stopped graph keeps no decoding threads and no open file.
    if (m_pipeline && m_prerolled) {
      gst_element_set_state(m_pipeline, GST_STATE_READY);
      m_prerolled = false;
    }
  }
  WakeWaiters();
  return S_OK;
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------
void FilterGraph::PostEvent(long code, LONG_PTR p1, LONG_PTR p2) {
  std::lock_guard<std::mutex> lock(m_eventMutex);
  m_events.push_back({code, p1, p2});
#ifdef BQ_DSHOW_EVENT_HANDLE
  if (m_eventHandle) SetEvent(m_eventHandle);
#endif
  m_eventCv.notify_all();
}

// Call with m_eventMutex held.
void FilterGraph::ClearSignalIfEmpty() {
#ifdef BQ_DSHOW_EVENT_HANDLE
  if (m_events.empty() && m_eventHandle) ResetEvent(m_eventHandle);
#endif
}

void FilterGraph::WakeWaiters() {
  std::lock_guard<std::mutex> lock(m_eventMutex);
  ++m_wakeGeneration;
  m_eventCv.notify_all();
}

HRESULT FilterGraph::GetEventHandle(OAEVENT* handle) {
  if (!handle) return E_POINTER;
#ifndef BQ_DSHOW_EVENT_HANDLE
  *handle = 0;
  return E_NOTIMPL;
#else
  std::lock_guard<std::mutex> lock(m_eventMutex);
  if (!m_eventHandle) {
    m_eventHandle = CreateEventA(nullptr, TRUE, m_events.empty() ? FALSE : TRUE, nullptr);
    if (!m_eventHandle) return E_OUTOFMEMORY;
  }
  *handle = reinterpret_cast<OAEVENT>(m_eventHandle);
  return S_OK;
#endif
}

HRESULT FilterGraph::GetEvent(long* code, LONG_PTR* p1, LONG_PTR* p2, long msTimeout) {
  if (!code || !p1 || !p2) return E_POINTER;
  *code = 0;
  *p1 = *p2 = 0;
  std::unique_lock<std::mutex> lock(m_eventMutex);
  auto ready = [this] { return !m_events.empty(); };
  if (msTimeout < 0 || static_cast<DWORD>(msTimeout) == INFINITE) {
    m_eventCv.wait(lock, ready);
  } else if (!m_eventCv.wait_for(lock, std::chrono::milliseconds(msTimeout), ready)) {
    return E_ABORT;
  }
  Event e = m_events.front();
  m_events.pop_front();
  ClearSignalIfEmpty();
  *code = e.code;
  *p1 = e.param1;
  *p2 = e.param2;
  return S_OK;
}

HRESULT FilterGraph::WaitForCompletion(long msTimeout, long* code) {
  if (!code) return E_POINTER;
  *code = 0;
  std::unique_lock<std::mutex> lock(m_eventMutex);
  if (m_state.load() != State_Running) return VFW_E_WRONG_STATE;
  const uint64_t generation = m_wakeGeneration;
  auto ending = [this] {
    // Other notifications are dropped while waiting, as on the platform.
    while (!m_events.empty() && m_events.front().code != EC_COMPLETE && m_events.front().code != EC_ERRORABORT &&
           m_events.front().code != EC_USERABORT) {
      m_events.pop_front();
    }
    return !m_events.empty();
  };
  auto done = [&] { return ending() || m_wakeGeneration != generation; };
  if (msTimeout < 0 || static_cast<DWORD>(msTimeout) == INFINITE) {
    m_eventCv.wait(lock, done);
  } else if (!m_eventCv.wait_for(lock, std::chrono::milliseconds(msTimeout), done)) {
    return E_ABORT;
  }
  if (!ending()) return VFW_E_WRONG_STATE;  // stopped or released while waiting
  *code = m_events.front().code;
  m_events.pop_front();
  ClearSignalIfEmpty();
  return S_OK;
}

// ---------------------------------------------------------------------------
// Position and seeking
// ---------------------------------------------------------------------------
HRESULT FilterGraph::get_Duration(REFTIME* length) {
  if (!length) return E_POINTER;
  Guard lock(EngineMutex());
  *length = m_sampleRate > 0 ? static_cast<double>(TotalFrames()) / m_sampleRate : 0.0;
  return S_OK;
}

HRESULT FilterGraph::put_CurrentPosition(REFTIME time) {
  if (!std::isfinite(time) || time < 0) return E_INVALIDARG;
  std::lock_guard<std::mutex> control(m_control);
  Guard lock(EngineMutex());
  if (!m_pipeline) return S_OK;
  const uint64_t frame = static_cast<uint64_t>(std::llround(time * m_sampleRate));
  if (!m_prerolled) {
    m_position = m_totalFrames > 0 ? std::min(frame, m_totalFrames) : frame;  // taken up by the next Run
    return S_OK;
  }
  SeekTo(frame);
  if (m_state.load() == State_Running) Pump();
  return S_OK;
}

HRESULT FilterGraph::get_CurrentPosition(REFTIME* time) {
  if (!time) return E_POINTER;
  Guard lock(EngineMutex());
  *time = m_sampleRate > 0 ? static_cast<double>(CurrentFrame()) / m_sampleRate : 0.0;
  return S_OK;
}

HRESULT FilterGraph::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  REFTIME t = 0;
  get_Duration(&t);
  *duration = std::llround(t * kUnitsPerSecond);
  return S_OK;
}

HRESULT FilterGraph::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  REFTIME t = 0;
  get_CurrentPosition(&t);
  *current = std::llround(t * kUnitsPerSecond);
  return S_OK;
}

HRESULT FilterGraph::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG*, DWORD) {
  const DWORD how = currentFlags & AM_SEEKING_PositioningBitsMask;
  if (how == AM_SEEKING_NoPositioning) return S_OK;
  if (!current) return E_POINTER;
  LONGLONG target = *current;
  if (how == AM_SEEKING_RelativePositioning || how == AM_SEEKING_IncrementalPositioning) {
    LONGLONG now = 0;
    GetCurrentPosition(&now);
    target += now;
  }
  return put_CurrentPosition(std::max<LONGLONG>(0, target) / kUnitsPerSecond);
}

HRESULT FilterGraph::SetRate(double rate) {
  if (!std::isfinite(rate) || rate <= 0.0 || rate > 16.0) return E_INVALIDARG;
  Guard lock(EngineMutex());
  m_rate = rate;
  if (m_queue.Valid()) alSourcef(m_queue.Source(), AL_PITCH, static_cast<float>(rate));
  return S_OK;
}

// ---------------------------------------------------------------------------
// Audio
// ---------------------------------------------------------------------------
HRESULT FilterGraph::put_Volume(long volume) {
  if (volume < -10000 || volume > 0) return E_INVALIDARG;
  Guard lock(EngineMutex());
  m_volume = volume;
  if (m_queue.Valid()) alSourcef(m_queue.Source(), AL_GAIN, platform::audio::MillibelsToGain(volume));
  return S_OK;
}

HRESULT FilterGraph::put_Balance(long balance) {
  if (balance < -10000 || balance > 10000) return E_INVALIDARG;
  Guard lock(EngineMutex());
  m_balance = balance;  // applied to what is decoded from now on
  return S_OK;
}

// ---------------------------------------------------------------------------
// Building the graph
// ---------------------------------------------------------------------------
HRESULT FilterGraph::RenderFile(LPCWSTR file, LPCWSTR) {
  if (!file) return E_POINTER;
  std::lock_guard<std::mutex> control(m_control);
  if (!m_hasOutput) return VFW_E_NO_AUDIO_HARDWARE;
  if (m_pipeline) {
    platform::Log("dshow: this graph already plays \"%s\"", m_path.c_str());
    return VFW_E_WRONG_STATE;
  }
  // Separators and letter case as every file entry point of the layer takes them.
  const std::string path = platform::ResolvePath(HostPath(file).c_str());
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) {
    platform::Log("dshow: no such file \"%s\"", path.c_str());
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  if (!S_ISREG(st.st_mode)) {
    // A folder cannot be decoded; a FIFO or a device would block the decoder.
    platform::Log("dshow: \"%s\" is not a regular file", path.c_str());
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  if (!GstReady()) return VFW_E_CANNOT_RENDER;
  GstElement* pipeline = gst_element_factory_make("playbin", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  GstElement* video = gst_element_factory_make("fakesink", nullptr);
  if (!pipeline || !sink || !video) {
    platform::LogOnce("dshow.playbin", "dshow: GStreamer's playbin, appsink or fakesink is not installed");
    for (GstElement* e : {pipeline, sink, video}) {
      if (e) gst_object_unref(gst_object_ref_sink(e));
    }
    return VFW_E_CANNOT_RENDER;
  }
  GstCaps* caps = gst_caps_from_string("audio/x-raw,format=F32LE,layout=interleaved,channels=[1,2]");
  g_object_set(sink, "caps", caps, "sync", FALSE, "max-buffers", 16u, "drop", FALSE, "emit-signals", FALSE,
               "enable-last-sample", FALSE, nullptr);
  gst_caps_unref(caps);
  gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
  g_object_set(pipeline, "uri", uri, "audio-sink", sink, "video-sink", video, "flags", kPlayFlagAudio, nullptr);
  g_free(uri);
  m_pipeline = pipeline;
  m_sink = GST_APP_SINK(gst_object_ref(sink));
  m_path = path;

  // Preroll once: the file must decode to sound now, as it must render on
  // the platform, and the first buffer tells the format.
  HRESULT hr = S_OK;
  gint audioStreams = 0;
  GstSample* first = nullptr;
  if (Preroll()) {
    g_object_get(m_pipeline, "n-audio", &audioStreams, nullptr);
    if (audioStreams > 0) first = gst_app_sink_try_pull_preroll(m_sink, kWaitLimit);
  }
  if (!m_prerolled) {
    hr = VFW_E_UNSUPPORTED_STREAM;
  } else if (!first) {
    platform::Log("dshow: \"%s\" has no sound this layer decodes", path.c_str());
    hr = VFW_E_UNSUPPORTED_STREAM;
  } else {
    GstAudioInfo info;
    if (!gst_audio_info_from_caps(&info, gst_sample_get_caps(first)) || GST_AUDIO_INFO_RATE(&info) < 1000 ||
        GST_AUDIO_INFO_RATE(&info) > 768000 || GST_AUDIO_INFO_CHANNELS(&info) < 1 ||
        GST_AUDIO_INFO_CHANNELS(&info) > 2) {
      platform::Log("dshow: \"%s\" decodes to an unusable format", path.c_str());
      hr = VFW_E_UNSUPPORTED_STREAM;
    } else {
      m_sampleRate = GST_AUDIO_INFO_RATE(&info);
      m_channels = GST_AUDIO_INFO_CHANNELS(&info);
      gint64 duration = 0;
      if (gst_element_query_duration(m_pipeline, GST_FORMAT_TIME, &duration) && duration > 0) {
        m_totalFrames =
            gst_util_uint64_scale_round(static_cast<guint64>(duration), static_cast<guint64>(m_sampleRate), GST_SECOND);
      }
    }
  }
  if (first) gst_sample_unref(first);
  if (FAILED(hr)) {
    Shutdown();
    m_path.clear();
    m_sampleRate = m_channels = 0;
    m_totalFrames = 0;
    return hr;
  }
  // Until Run the graph holds no threads and no open file.
  gst_element_set_state(m_pipeline, GST_STATE_READY);
  m_prerolled = false;

  Guard lock(EngineMutex());
  if (!m_queue.Valid() && !m_queue.Create(true)) {
    Shutdown();
    return E_OUTOFMEMORY;
  }
  alSourcef(m_queue.Source(), AL_GAIN, platform::audio::MillibelsToGain(m_volume));
  alSourcef(m_queue.Source(), AL_PITCH, static_cast<float>(m_rate));
  m_position = m_decodePos = m_skipUntil = 0;
  m_eof = false;
  m_completeSent = false;
  if (!m_registered) platform::audio::Register(this);
  m_registered = true;
  return S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------
HRESULT CreateFilterGraph(REFIID riid, void** ppv) {
  auto* graph = new FilterGraph();
  HRESULT hr = graph->QueryInterface(riid, ppv);
  graph->Release();
  return hr;
}

}  // namespace platform::dshow
