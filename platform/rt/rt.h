// The whole async runtime in one include: tasks, scopes, loops, timers, the
// blocking pool, channels, the async mutex and TCP connect.
#pragma once

#include "platform/rt/blocking.h"
#include "platform/rt/broadcast.h"
#include "platform/rt/channel.h"
#include "platform/rt/loop.h"
#include "platform/rt/mutex.h"
#include "platform/rt/net.h"
#include "platform/rt/scope.h"
#include "platform/rt/task.h"
#include "platform/rt/thread.h"
#include "platform/rt/time.h"
