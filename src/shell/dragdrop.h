// File drops onto the web view, delivered to the page as events with full
// paths ("drag-enter", "drag-over", "drag-drop", "drag-leave"). WebKit gives
// pages only file names, so the window takes drags over from it.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

namespace kelvo {

using DropEventSink = std::function<void(std::string_view name, const std::string& payload_json)>;

// Hooks the drag signals of `view`; `sink` runs on the main thread. The hooks
// live as long as the view.
void enable_file_drops(GtkWidget* view, DropEventSink sink);

}  // namespace kelvo
