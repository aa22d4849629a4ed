// Child processes, always from an argv and never through a shell: short
// commands run to completion (run_capture) and long-running children whose
// output streams in line by line (spawn). Every child gets its own process
// group, is stopped with SIGTERM, a grace period and SIGKILL to that group,
// and is always reaped.
#pragma once

#include "platform/proc/capture.h"
#include "platform/proc/channel.h"
#include "platform/proc/child.h"
#include "platform/proc/child_record.h"
#include "platform/proc/command.h"
