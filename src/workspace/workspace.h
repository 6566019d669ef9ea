// The workspace as one include: records of .kelvo/state.json, content hashes,
// timestamps, backups and the manager of the state file.
#pragma once

#include "workspace/backups.h"
#include "workspace/hashing.h"
#include "workspace/manager.h"
#include "workspace/records.h"
#include "workspace/timestamps.h"
