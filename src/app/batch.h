// Bulk runs: one set of settings over a list of files, each overwritten in
// place after its content was copied into the workspace cache; progress and
// completion go out as events, and a manifest (app/batch_manifest.h) allows a
// one-step revert.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "app/batch_manifest.h"
#include "app/event_sink.h"
#include "app/processing_chain.h"
#include "error/error.h"
#include "json/codec.h"

namespace kelvo {

struct BatchProgressEvent {
  uint32_t index = 0;
  uint32_t total = 0;
  std::string current_file;
  std::string status;  // "processing", "done", "error" or "cancelled"
  std::optional<std::string> error;
};
KELVO_RECORD(BatchProgressEvent, field("index", &BatchProgressEvent::index),
             field("total", &BatchProgressEvent::total),
             field("current_file", &BatchProgressEvent::current_file),
             field("status", &BatchProgressEvent::status), field("error", &BatchProgressEvent::error));

struct BatchCompleteEvent {
  uint32_t processed = 0;
  uint32_t failed = 0;
  bool cancelled = false;
};
KELVO_RECORD(BatchCompleteEvent, field("processed", &BatchCompleteEvent::processed),
             field("failed", &BatchCompleteEvent::failed),
             field("cancelled", &BatchCompleteEvent::cancelled));

struct BatchRequest {
  std::vector<std::string> paths;
  std::optional<std::string> workspace;
  bool downscale = false;
  ChainSettings settings;  // `downscale` is derived from the switch above
  // One shard of a run split over several processes or machines: it keeps
  // a manifest of its own and shares the workspace with the other shards.
  std::optional<BatchShard> shard;
};

// The paths a shard takes from a list: the files are dealt out in list order,
// one to each shard in turn, so that every shard of a folder gets a similar
// share. A file reached twice (listed twice, or through a link) and the PNG
// a JPEG's result goes to count as one file, which one shard takes whole, so
// no two shards ever write the same file.
std::vector<std::string> paths_of_shard(const std::vector<std::string>& paths, const BatchShard& shard);

// Runs a bulk run to its end, sending its events. The cancel flag is read
// once before each file; the caller clears it when it accepts the run.
//
// With a workspace the run holds its lock throughout (an error, and no
// event, when another run, revert or save holds it), and every file is
// backed up and entered in the manifest before it is overwritten. Each path
// is resolved once to its real file: a file reached twice (through a link, or
// listed twice) is processed once, and a file whose real path lies outside
// the workspace is refused, since a revert could not restore it. A JPEG is
// never overwritten: JPEG holds neither transparency nor exact pixels, so
// its result goes to <name>.png beside it (an existing one backed up first,
// a new one entered in the manifest as created by the run).
Status run_batch(const BatchRequest& request, std::atomic<bool>& cancel, EventSink& events);

// The same run on `jobs` workers (the calling thread among them) that take the
// files in list order. Files written, backups, manifest and events are those
// of run_batch: events go out in list order, "processing" for a file as soon
// as every file before it has been reported. With one job this is run_batch,
// file after file. A cancel lets the files in progress finish.
Status run_batch_parallel(const BatchRequest& request, unsigned jobs, std::atomic<bool>& cancel,
                          EventSink& events);

}  // namespace kelvo
