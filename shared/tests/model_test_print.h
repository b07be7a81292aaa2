#pragma once
// How the model's enumerations print in failed comparisons.

#include "model/message.h"

#include <QTest>

namespace QTest {
template <> inline char *toString(const korvelin::MessageType &type)
{
    return qstrdup(korvelin::enumName(type).toUtf8().constData());
}
template <> inline char *toString(const korvelin::MessageStatus &status)
{
    return qstrdup(korvelin::enumName(status).toUtf8().constData());
}
} // namespace QTest
