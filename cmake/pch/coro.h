// Precompiled for the targets on the client packages: the core set and QCoro's tasks.
#pragma once
#include "core.h"

#include <QCoro/QCoroTask>
