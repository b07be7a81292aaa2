// Precompiled for test executables, after their layer's set.
#pragma once
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
