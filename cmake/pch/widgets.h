// Precompiled for the targets with widgets: the client set and the widgets most files use.
#pragma once
#include "coro.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
