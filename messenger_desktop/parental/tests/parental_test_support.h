#pragma once
// What the parental cases share: the answers of one case never reach the next.

#include "https_responder.h"

#include <QByteArray>

namespace korvelin::test {

// Every parental path answers 200 with an empty object again.
inline void forgetAnswers(korvelin::testing::HttpsResponder &responder)
{
    for (const char *path :
         {"status", "verify-pin", "setup", "disable", "age-profile", "emergency-contacts", "block-media",
          "contact-mode", "blocked-words", "message-limit", "time-window", "pause"})
        responder.setAnswer(QByteArray("/api/parental/") + path, {});
}

} // namespace korvelin::test
