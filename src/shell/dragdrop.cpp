/*
 * Turns GTK's drag signals into four page events. The first motion that offers URIs asks for the
 * data, and its arrival sends "drag-enter"; later motions send "drag-over". A drop asks again, and
 * `drop_pending` tells `on_data` which kind of request it is answering. A leave waits on a timer
 * that a motion or drop cancels. The handlers share one DropState and keep the signals from
 * WebKit.
 */
#include "shell/dragdrop.h"

#include <vector>

#include "json/json.h"

namespace kelvo {

namespace {

// GTK 3 sends drag-leave right before drag-drop, so a leave is only reported
// when no motion or drop follows within this time.
constexpr guint kLeaveDelayMs = 50;

struct DropState {
  DropEventSink sink;
  bool entered = false;
  bool drop_pending = false;
  int x = 0;
  int y = 0;
  guint leave_timer = 0;
};

std::string payload(const std::vector<std::string>& paths, int x, int y) {
  Json j = Json::object();
  Json list = Json::array();
  // File names may hold any bytes, but JSON text must be UTF-8.
  for (const auto& p : paths) list.push_back(lossy_utf8(p));
  j["paths"] = std::move(list);
  j["position"] = Json{{"x", x}, {"y", y}};
  return dump_compact(j);
}

void cancel_leave(DropState* s) {
  if (s->leave_timer) {
    g_source_remove(s->leave_timer);
    s->leave_timer = 0;
  }
}

GdkAtom uri_target(GtkWidget* widget, GdkDragContext* context) {
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  GdkAtom target = gtk_drag_dest_find_target(widget, context, targets);
  gtk_target_list_unref(targets);
  return target;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  cancel_leave(s);
  GdkAtom target = uri_target(widget, context);
  if (target == GDK_NONE) {
    // Action 0 refuses the drag; returning TRUE still keeps the signal from WebKit's handler.
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  s->x = x;
  s->y = y;
  if (!s->entered) {
    // Set at the request, not at the arrival, so that motions in between do not ask again.
    s->entered = true;
    // The paths for "drag-enter" come with the data.
    gtk_drag_get_data(widget, context, target, time);
  } else {
    s->sink("drag-over", payload({}, x, y));
  }
  return TRUE;
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  cancel_leave(s);
  GdkAtom target = uri_target(widget, context);
  if (target == GDK_NONE) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }
  s->x = x;
  s->y = y;
  s->drop_pending = true;
  gtk_drag_get_data(widget, context, target, time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, int, int, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto* s = static_cast<DropState*>(data);
  // This signal has no return value to stop it with, unlike motion and drop.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** u = uris; *u; ++u) {
      // Only local files have a path.
      if (g_autofree gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) paths.emplace_back(path);
    }
    g_strfreev(uris);
  }
  // x, y of a data request before the drop are 0, 0: use the last motion.
  if (s->drop_pending) {
    s->drop_pending = false;
    s->entered = false;
    // Success is reported only if a local path was found, though the page gets its event either
    // way. The FALSE tells the source not to delete its files.
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    s->sink("drag-drop", payload(paths, s->x, s->y));
  } else {
    s->sink("drag-enter", payload(paths, s->x, s->y));
  }
}

gboolean report_leave(gpointer data) {
  auto* s = static_cast<DropState*>(data);
  // The timer ends with this call, so its id must not be left for `cancel_leave` to remove.
  s->leave_timer = 0;
  // A drop still waiting for its data is reported by `on_data` instead.
  if (s->drop_pending) return G_SOURCE_REMOVE;
  s->entered = false;
  s->sink("drag-leave", payload({}, s->x, s->y));
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  g_signal_stop_emission_by_name(widget, "drag-leave");
  cancel_leave(s);
  s->leave_timer = g_timeout_add(kLeaveDelayMs, report_leave, s);
}

void free_state(gpointer data, GClosure*) {
  auto* s = static_cast<DropState*>(data);
  // A timer left running would call `report_leave` on freed memory.
  cancel_leave(s);
  delete s;
}

}  // namespace

void enable_file_drops(GtkWidget* view, DropEventSink sink) {
  // The state belongs to the first connection: `free_state` runs when that handler goes away with
  // the view. The other three only borrow it.
  auto* s = new DropState{std::move(sink)};
  // All four signals run their class handler last, so these run before WebKit's.
  g_signal_connect_data(view, "drag-motion", G_CALLBACK(on_motion), s, free_state, static_cast<GConnectFlags>(0));
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), s);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), s);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), s);
}

}  // namespace kelvo
