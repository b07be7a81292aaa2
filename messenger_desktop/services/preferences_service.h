#pragma once
// The user's local preferences, kept in the preference store under "korvelin_prefs." keys.
//
// The constructor sets the defaults and starts the load without waiting; the load notifies
// (changed()) once it has read every key, and stops silently at a key that cannot be read with
// its type. Each setter assigns, starts a save of all keys and notifies at once. The store is
// not owned and outlives the service. GUI thread only.

#include "model/preferences_model.h"

#include <QCoro/QCoroTask>
#include <QObject>

namespace korvelin {

class PreferenceStore;

class PreferencesService final : public QObject {
    Q_OBJECT
public:
    // On the desktop's preference file.
    explicit PreferencesService(QObject *parent = nullptr);
    explicit PreferencesService(PreferenceStore &store, QObject *parent = nullptr);

    // Read by the screens; changed only through the setters and the load.
    [[nodiscard]] const PreferencesModel &model() const { return _model; }

    void setNotificationsEnabled(bool on);
    void setSoundEnabled(bool on);
    void setShowPreviews(bool on);
    void setReadReceipts(bool on);
    void setTypingIndicators(bool on);
    void setEnterSends(bool on);
    void setHighContrast(bool on);
    void setReducedMotion(bool on);
    void setLargerTouchTargets(bool on);
    void setProximityEnabled(bool on);
    void setFontSize(const QString &size);
    // Seconds; -1 vanishes after reading.
    void setVaporDefaultTimer(int seconds);

    // Every stored key, in the order the load reads and the save writes them.
    [[nodiscard]] static QStringList keys();

signals:
    void changed();

private:
    QCoro::Task<> load();
    QCoro::Task<> save();
    void saveAndNotify();

    PreferenceStore &_store;
    PreferencesModel _model;
};

} // namespace korvelin
