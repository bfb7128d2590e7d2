// "Over time" for a long history: the figures are worked out on a thread of
// the pool while the view says so ("Working out the changes over time…"
// over a busy bar), so the window stays answerable and a termination signal
// is obeyed at once. A result is shown only when it is the latest asked for:
// one worked out from a history that has changed since, or overtaken by a
// check that began, is dropped.
#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "check/records/CheckRecord.h"

class QLabel;
class QProgressBar;
class QWidget;

namespace check {

class TrendView;

// A history shorter than this is worked out at once: faster than a busy
// bar could be seen.
inline constexpr std::size_t TrendWorkedOutAtOnceBelow = 500;

inline const QString WorkingOutTrendText = QStringLiteral("Working out the changes over time…");

class TrendWork final : public QObject {
    Q_OBJECT
public:
    explicit TrendWork(TrendView* view, QObject* parent = nullptr);
    ~TrendWork() override;

    // Works out `shown` against `records` for the view: at once for a short
    // history, else in the background.
    void show(std::vector<CheckRecord> records, std::optional<CheckRecord> shown);
    // Drops the work under way; the view keeps what it shows.
    void cancel();
    bool busy() const { return job_ != nullptr; }

signals:
    // The figures are in the view.
    void shown();

private:
    struct Job;
    void showBusy(bool busy);
    void placeNote();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPointer<TrendView> view_;
    const QObject* viewObject_;  // the view's address, compared, never followed
    QWidget* note_ = nullptr;    // over the view while the work runs
    QLabel* noteText_ = nullptr;
    QProgressBar* noteBar_ = nullptr;
    std::shared_ptr<Job> job_;
};

}  // namespace check
