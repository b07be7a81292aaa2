#pragma once
// An image loader for tests: records each request and answers when the test says so.

#include "common/image_loader.h"

#include <QPointer>

#include <vector>

namespace korvelin::ui::testing {

class FakeImageLoader final : public ImageLoader {
public:
    struct Request {
        QUrl url;
        QPointer<QObject> context;
        Callback done;
    };
    void load(const QUrl &url, QObject *context, Callback done) override
    {
        requests.push_back({url, context, std::move(done)});
    }
    // Answers the oldest open request.
    void answer(std::optional<QImage> image)
    {
        Request r = std::move(requests.front());
        requests.erase(requests.begin());
        if (r.context && r.done)
            r.done(std::move(image));
    }
    std::vector<Request> requests;
};

} // namespace korvelin::ui::testing
