// The workspace as one include: records of .kelvo/state.json, content hashes,
// timestamps, backups, the manager of the state file and the writer lock.
#pragma once

#include "workspace/backups.h"
#include "workspace/hashing.h"
#include "workspace/lock.h"
#include "workspace/manager.h"
#include "workspace/records.h"
#include "workspace/timestamps.h"
