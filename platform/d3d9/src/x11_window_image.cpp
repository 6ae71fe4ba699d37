// The shared-memory picture of a window (see x11_window_image.h), on a
// connection of its own to the window's X server: the layer's requests never
// mix with the toolkit's, and an error (a window destroyed meanwhile) comes
// back as an event that is dropped, not as the end of the process.
#include "x11_window_image.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <mutex>

#include "platform/log.h"

namespace bqd3d9 {
namespace {

// Whether the window's pixels are 32-bit 0x00RRGGBB words in the byte order
// of this machine (B, G, R, X bytes); `depth` gets the window's depth.
bool VisualTakesBgrx(xcb_connection_t* c, xcb_window_t window, uint8_t* depth) {
  xcb_get_window_attributes_reply_t* attributes =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
  bool fits = false;
  if (attributes && geometry) {
    *depth = geometry->depth;
    const xcb_setup_t* setup = xcb_get_setup(c);
    const bool littleEndian = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    bool thirtyTwoBits = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
      if (f.data->depth == geometry->depth) thirtyTwoBits = f.data->bits_per_pixel == 32;
    for (auto s = xcb_setup_roots_iterator(setup); s.rem && !fits; xcb_screen_next(&s))
      for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem && !fits; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
          if (v.data->visual_id == attributes->visual) {
            // GL's own pictures of the window go through its colour map too
            // (a direct-colour visual is what GLX often picks).
            const bool rgb =
                v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR || v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR;
            fits = littleEndian && thirtyTwoBits && rgb &&
                   v.data->red_mask == 0xFF0000 && v.data->green_mask == 0xFF00 && v.data->blue_mask == 0xFF;
            break;
          }
  }
  std::free(attributes);
  std::free(geometry);
  return fits;
}

class ShmWindowImage final : public X11WindowImage {
 public:
  ShmWindowImage(int width, int height, xcb_connection_t* c, xcb_window_t window, uint8_t depth)
      : X11WindowImage(width, height), m_c(c), m_window(window), m_depth(depth) {}
  ~ShmWindowImage() override {
    if (m_data) shmdt(m_data);
    if (m_segment) xcb_shm_detach(m_c, m_segment);
    if (m_gc) xcb_free_gc(m_c, m_gc);
    xcb_disconnect(m_c);
  }

  // The segment, attached on both sides, and the drawing context.
  bool Attach() {
    const int id = shmget(IPC_PRIVATE, Bytes(), IPC_CREAT | 0600);
    if (id < 0) return false;
    void* data = shmat(id, nullptr, 0);
    if (data == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    m_data = static_cast<uint8_t*>(data);
    const xcb_shm_seg_t segment = xcb_generate_id(m_c);
    xcb_generic_error_t* error = xcb_request_check(m_c, xcb_shm_attach_checked(m_c, segment, id, 0));
    // The segment goes once both sides let go of it.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
      std::free(error);
      return false;
    }
    m_segment = segment;
    m_gc = xcb_generate_id(m_c);
    const uint32_t noExposures = 0;
    error = xcb_request_check(
        m_c, xcb_create_gc_checked(m_c, m_gc, m_window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures));
    if (error) {
      std::free(error);
      m_gc = 0;
      return false;
    }
    return true;
  }

  uint8_t* BeginPicture() override {
    DropEvents();
    return m_data;
  }

  // Returns once the server has copied the picture into the window (it
  // answered a request sent after it): the segment is free for the next
  // one, and the window shows the frame for anyone who looks after Present,
  // on any connection.
  void Show() override {
    const uint16_t w = static_cast<uint16_t>(Width()), h = static_cast<uint16_t>(Height());
    xcb_shm_put_image(m_c, m_window, m_gc, w, h, 0, 0, w, h, 0, 0, m_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, m_segment, 0);
    std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
  }

 private:
  // Errors (the window is gone) and other events of this connection.
  void DropEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_c)) std::free(event);
  }

  xcb_connection_t* m_c;
  xcb_window_t m_window;
  uint8_t m_depth;
  xcb_shm_seg_t m_segment = 0;
  xcb_gcontext_t m_gc = 0;
  uint8_t* m_data = nullptr;
};

}  // namespace

std::unique_ptr<X11WindowImage> X11WindowImage::Create(SDL_Window* window, int width, int height) {
  if (!window || width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF) return nullptr;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  xcb_connection_t* c = nullptr;
  {
    // The connection reads the user's authority file through libXau, which
    // keeps the file's name and its entries in memory of its own: devices
    // made on two threads at once would share it.
    static std::mutex connecting;
    std::lock_guard<std::mutex> lock(connecting);
    c = xcb_connect(DisplayString(info.info.x11.display), nullptr);
  }
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return nullptr;
  }
  const xcb_window_t target = static_cast<xcb_window_t>(info.info.x11.window);
  xcb_shm_query_version_reply_t* shm = xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr);
  uint8_t depth = 0;
  const bool usable = shm != nullptr && VisualTakesBgrx(c, target, &depth);
  std::free(shm);
  if (!usable) {
    xcb_disconnect(c);
    return nullptr;
  }
  auto image = std::make_unique<ShmWindowImage>(width, height, c, target, depth);
  if (!image->Attach()) {
    platform::LogOnce("d3d9-x11-shm", "Direct3D: the X server takes no shared-memory pictures; drawn through GL");
    return nullptr;
  }
  return image;
}

}  // namespace bqd3d9
