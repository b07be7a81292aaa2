#pragma once
// What the feature pages' widget cases share: finding what is shown by object name (dialogs are
// the page's children) and a page in an offscreen window of its own that counts its closes.

#include <QCoreApplication>
#include <QList>
#include <QVBoxLayout>
#include <QWidget>

#include <utility>

namespace korvelin::test {

// The visible widgets of that name under `root`, in tree order.
template <typename T = QWidget> QList<T *> shownAll(QWidget *root, const char *name)
{
    // Widgets just added to a shown layout are shown by a queued event: it runs first.
    QCoreApplication::sendPostedEvents();
    QList<T *> out;
    for (T *w : root->findChildren<T *>(QString::fromLatin1(name)))
        if (w->isVisible())
            out << w;
    return out;
}

// The first of them, or none.
template <typename T = QWidget> T *shown(QWidget *root, const char *name)
{
    const QList<T *> all = shownAll<T>(root, name);
    return all.isEmpty() ? nullptr : all.first();
}

// A page made with `args` and its close callback, shown in a window of 700 x 900.
template <typename Page> struct ShownPage {
    QWidget window;
    Page *page = nullptr;
    int closes = 0;
    template <typename... Args> explicit ShownPage(Args &&...args)
    {
        window.resize(700, 900);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        page = new Page(std::forward<Args>(args)..., [this] { ++closes; }, &window);
        layout->addWidget(page);
        window.show();
        QCoreApplication::sendPostedEvents();
    }
};

} // namespace korvelin::test
