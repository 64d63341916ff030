#pragma once
// GStreamer start-up, shared by everything that builds pipelines.

namespace velmar::session {

// Initialises GStreamer once per process; safe to call from any thread.
void gst_init_once();

}  // namespace velmar::session
