// A second GL context for reading the window context's images on the same
// thread, for a software rasteriser.
//
// Such a rasteriser answers a read of an image that queued work may still
// use by handing the reading context's own queued work to its threads and
// waiting for everything handed to them so far. Read on the device's
// context, that cuts the frame being drawn in two and waits for its first
// part; read on a context that queues nothing, it waits only for what was
// handed over already. The window context is made to keep its queued work
// when another context is made current (release behaviour none), so the
// switch to the reader hands nothing over either.
#pragma once

#include <memory>

namespace bqd3d9 {

class GlReader {
 public:
  // A reader of the objects of the (GLX) context current on the calling
  // thread, or nullptr (with a log line) when there is none to be had: the
  // caller then reads on its own context.
  static std::unique_ptr<GlReader> Create();
  virtual ~GlReader() = default;

  // Makes the reader current on the calling thread (with no drawable) for
  // one read; End makes the context current before it current again. False:
  // nothing changed, read on the current context.
  virtual bool Begin() = 0;
  virtual void End() = 0;

 protected:
  GlReader() = default;
  GlReader(const GlReader&) = delete;
  GlReader& operator=(const GlReader&) = delete;
};

}  // namespace bqd3d9
