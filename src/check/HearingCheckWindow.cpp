/*
 * Builds the hearing-check window: ear, frequency and pulse options, the Begin, Heard it and Stop
 * buttons, a results table with notes, and an AudiogramPanel of saved checks. Begin turns the
 * controls into a CheckSetup and starts a CheckSession on the window's clock and tone player. The
 * session reports back through onProgress and onFinished, and checkFinished fills the table, saves
 * the record into folder_ and updates the audiogram. The host callbacks supply the base amplitude
 * and output, say whether the main window is playing, and hear when a check starts or stops.
 * useClock and usePlayer swap parts only between checks.
 */
#include "check/HearingCheckWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <random>
#include <set>

#include "app/MessageBox.h"
#include "check/AudioTonePlayer.h"
#include "check/AudiogramPanel.h"
#include "check/CheckNotes.h"
#include "check/CheckStore.h"

namespace check {

namespace {

// Both the window title and the caption of every message box.
const QString WindowCaption = QStringLiteral("Hearing check");

// Column headings of the results table.
QString earCaption(Ear ear) {
    return ear == Ear::Left ? QStringLiteral("Left ear") : QStringLiteral("Right ear");
}

bool offeredByDefault(int frequencyHz) {
    // The octaves from 250 Hz to 8 kHz.
    return frequencyHz == 250 || frequencyHz == 500 || frequencyHz == 1000 || frequencyHz == 2000 ||
           frequencyHz == 4000 || frequencyHz == 8000;
}

// Linear search; null when the record has no result for that ear and frequency, which leaves the
// table cell empty.
const EarResult* findResult(const CheckRecord& record, Ear ear, int frequencyHz) {
    for (const EarResult& r : record.results)
        if (r.ear == ear && r.frequencyHz == frequencyHz) return &r;
    return nullptr;
}

}  // namespace

// The player is built on *clock_, so clock_ must be initialized before player_.
HearingCheckWindow::HearingCheckWindow(CheckHost host, QWidget* parent)
    : QWidget(parent, Qt::Window),
      host_(std::move(host)),
      clock_(std::make_unique<SteadyCheckClock>()),
      player_(std::make_unique<AudioTonePlayer>(*clock_)),
      folder_(defaultChecksFolder()) {
    setObjectName(QStringLiteral("HearingCheckWindow"));
    setWindowTitle(WindowCaption);
    buildLayout();
    // Starts idle: Heard it, Stop and Space are off, and the host hears that no check runs.
    setRunning(false);
    // Qt counts a wrapped label as one line when it works out the smallest
    // size, which would squeeze the audiogram under its own summary; open at
    // a size where chart, legend and summary all have room.
    resize(minimumSizeHint().expandedTo(QSize(860, 860)));
}

// Stopping here lets the session's onFinished still reach this window's widgets, which are
// destroyed only after this body.
HearingCheckWindow::~HearingCheckWindow() { stopCheck(); }

// Both where finished checks are saved and where the audiogram reads its history.
void HearingCheckWindow::setChecksFolder(const QString& folder) {
    folder_ = folder;
    audiogram_->setChecksFolder(folder);
}

void HearingCheckWindow::buildLayout() {
    // The check's controls on the left, its results beside them, and under
    // both the audiogram with the history of saved checks.
    auto* rows = new QVBoxLayout(this);
    // The window never shrinks below what its texts need.
    rows->setSizeConstraint(QLayout::SetMinimumSize);
    // The controls' column on the left, with the results group added beside it later.
    auto* columns = new QHBoxLayout;
    rows->addLayout(columns);
    auto* layout = new QVBoxLayout;
    columns->addLayout(layout);

    auto* intro = new QLabel(
        QStringLiteral(
            "<p>This is an informal check of your hearing, not a medical test. It cannot "
            "diagnose anything; if you are worried about your hearing, see a doctor or an "
            "audiologist.</p>"
            "<p>Before you begin: sit in a quiet room and wear headphones. Set the system volume "
            "once to a comfortable level and leave it, and the main window's settings, alone "
            "until the check ends.</p>"
            "<p>Press \"Heard it\" (or Space) each time you hear a tone, however faint, and only "
            "then. The tones come at irregular intervals.</p>"),
        this);
    intro->setObjectName(QStringLiteral("IntroText"));
    intro->setWordWrap(true);
    intro->setTextFormat(Qt::RichText);
    layout->addWidget(intro);

    auto* options = new QHBoxLayout;
    auto* ears = new QGroupBox(QStringLiteral("Ears"), this);
    auto* earsLayout = new QVBoxLayout(ears);
    // The ampersand gives each box its keyboard mnemonic.
    leftEar_ = new QCheckBox(QStringLiteral("&Left ear"), ears);
    rightEar_ = new QCheckBox(QStringLiteral("&Right ear"), ears);
    leftEar_->setObjectName(QStringLiteral("LeftEarCheck"));
    rightEar_->setObjectName(QStringLiteral("RightEarCheck"));
    leftEar_->setChecked(true);
    rightEar_->setChecked(true);
    earsLayout->addWidget(leftEar_);
    earsLayout->addWidget(rightEar_);
    earsLayout->addStretch();
    options->addWidget(ears);

    auto* frequencies = new QGroupBox(QStringLiteral("Frequencies"), this);
    auto* grid = new QGridLayout(frequencies);
    int index = 0;
    // Boxes fill the grid three to a column: the fifth offered frequency (index 4) lands in row 1,
    // column 1.
    for (int f : OfferedFrequencies) {
        auto* box = new QCheckBox(QStringLiteral("%1 Hz").arg(f), frequencies);
        box->setObjectName(QStringLiteral("Frequency%1Check").arg(f));
        box->setChecked(offeredByDefault(f));
        // setupFromControls reads the frequency back from this property, not from the label.
        box->setProperty("frequencyHz", f);
        grid->addWidget(box, index % 3, index / 3);
        frequencyBoxes_.push_back(box);
        ++index;
    }
    options->addWidget(frequencies, 1);
    layout->addLayout(options);

    pulsed_ = new QCheckBox(QStringLiteral("&Pulsed tones"), this);
    pulsed_->setObjectName(QStringLiteral("PulsedCheck"));
    pulsed_->setToolTip(QStringLiteral(
        "Each tone becomes three short pulses, which some listeners with tinnitus find easier."));
    layout->addWidget(pulsed_);

    auto* buttons = new QHBoxLayout;
    begin_ = new QPushButton(QStringLiteral("&Begin"), this);
    heard_ = new QPushButton(QStringLiteral("&Heard it"), this);
    stop_ = new QPushButton(QStringLiteral("&Stop"), this);
    begin_->setObjectName(QStringLiteral("BeginButton"));
    heard_->setObjectName(QStringLiteral("HeardButton"));
    stop_->setObjectName(QStringLiteral("StopButton"));
    for (QPushButton* b : {begin_, heard_, stop_}) buttons->addWidget(b);
    buttons->addStretch();
    layout->addLayout(buttons);

    status_ =
        new QLabel(QStringLiteral("Choose the ears and frequencies, then press Begin."), this);
    status_->setObjectName(QStringLiteral("StatusText"));
    status_->setWordWrap(true);
    layout->addWidget(status_);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("CheckProgress"));
    // Shows the step against the total, e.g. "3 of 12".
    progress_->setFormat(QStringLiteral("%v of %m"));
    progress_->setAccessibleName(QStringLiteral("Progress"));
    layout->addWidget(progress_);
    layout->addStretch();

    results_ = new QGroupBox(QStringLiteral("Results"), this);
    results_->setObjectName(QStringLiteral("ResultsArea"));
    auto* resultsLayout = new QVBoxLayout(results_);
    table_ = new QTableWidget(0, 3, results_);
    table_->setObjectName(QStringLiteral("ResultsTable"));
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Frequency"), earCaption(Ear::Left), earCaption(Ear::Right)});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The table grows to fit its contents; showResults also sets its minimum size.
    table_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->setAccessibleName(QStringLiteral("Results"));
    resultsLayout->addWidget(table_);
    notes_ = new QLabel(results_);
    notes_->setObjectName(QStringLiteral("NotesText"));
    notes_->setWordWrap(true);
    resultsLayout->addWidget(notes_);
    saved_ = new QLabel(results_);
    saved_->setObjectName(QStringLiteral("SavedText"));
    saved_->setWordWrap(true);
    saved_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    resultsLayout->addWidget(saved_);
    // Results stay hidden until a check ends.
    results_->hide();
    columns->addWidget(results_, 1);

    // The audiogram spans the full width below both columns and takes any extra height.
    audiogram_ = new AudiogramPanel(folder_, this);
    audiogram_->setObjectName(QStringLiteral("AudiogramPanel"));
    rows->addWidget(audiogram_, 1);

    connect(begin_, &QPushButton::clicked, this, [this] { beginClicked(); });
    connect(heard_, &QPushButton::clicked, this, [this] { heardClicked(); });
    connect(stop_, &QPushButton::clicked, this, [this] { stopClicked(); });
    // Space answers like Heard it anywhere in the window, but only while setRunning keeps it
    // enabled.
    space_ = new QShortcut(QKeySequence(Qt::Key_Space), this);
    space_->setContext(Qt::WindowShortcut);
    connect(space_, &QShortcut::activated, this, [this] { heardClicked(); });
}

// session_ outlives its check, so the running flag, not the pointer, decides.
bool HearingCheckWindow::checkRunning() const { return session_ && session_->running(); }

void HearingCheckWindow::stopCheck() {
    if (checkRunning()) session_->stop();
}

void HearingCheckWindow::useClock(std::unique_ptr<CheckClock> clock) {
    if (checkRunning() || !clock) return;
    // The old session holds references to the clock and player, so it goes first. A new player is
    // made because the old one was built on the previous clock.
    session_.reset();
    clock_ = std::move(clock);
    player_ = std::make_unique<AudioTonePlayer>(*clock_);
}

void HearingCheckWindow::usePlayer(std::unique_ptr<TonePlayer> player) {
    if (checkRunning() || !player) return;
    session_.reset();
    // Swapping only the player keeps the current clock.
    player_ = std::move(player);
}

void HearingCheckWindow::setRunning(bool running) {
    for (QWidget* w : {static_cast<QWidget*>(leftEar_), static_cast<QWidget*>(rightEar_),
                       static_cast<QWidget*>(pulsed_)})
        w->setEnabled(!running);
    // Every option is locked during a check, so the setup cannot change under a running session.
    for (QCheckBox* box : frequencyBoxes_) box->setEnabled(!running);
    begin_->setEnabled(!running);
    heard_->setEnabled(running);
    stop_->setEnabled(running);
    // Space answers only during a check; otherwise it works the focused control.
    space_->setEnabled(running);
    // The host hears every change, including the idle state set in the constructor.
    if (host_.checkRunningChanged) host_.checkRunningChanged(running);
}

std::optional<CheckSetup> HearingCheckWindow::setupFromControls() {
    CheckSetup setup;
    // The right ear first, as is usual when neither is known to be better.
    if (rightEar_->isChecked()) setup.ears.push_back(Ear::Right);
    // Frequencies follow the order of the boxes; CheckSetup takes any order.
    if (leftEar_->isChecked()) setup.ears.push_back(Ear::Left);
    for (QCheckBox* box : frequencyBoxes_)
        if (box->isChecked()) setup.frequencies.push_back(box->property("frequencyHz").toInt());
    // With no ear or no frequency there is nothing to test, so the user is told and no session
    // starts.
    if (setup.ears.empty() || setup.frequencies.empty()) {
        say(QStringLiteral("Choose at least one ear and one frequency."), MB_ICONINFORMATION);
        return std::nullopt;
    }
    setup.pulsed = pulsed_->isChecked();
    // Without a host callback the base amplitude is 2000.
    setup.baseAmplitude = host_.baseAmplitude ? host_.baseAmplitude() : 2000;
    // Zero or a negative base would leave every level silent, so the check refuses to start.
    if (setup.baseAmplitude <= 0) {
        say(QStringLiteral("The base amplitude in the main window must be above 0 for the "
                           "check."),
            MB_ICONINFORMATION);
        return std::nullopt;
    }
    if (host_.output) setup.output = host_.output();
    // A set seed_ makes the gaps repeatable; otherwise each check draws a fresh seed.
    setup.seed = seed_ ? *seed_ : std::random_device{}();
    return setup;
}

void HearingCheckWindow::beginClicked() {
    if (checkRunning()) return;
    // The check will not start while the main window's tone is playing.
    if (host_.tonePlaying && host_.tonePlaying()) {
        say(QStringLiteral("A tone is playing in the main window. Stop it, then begin the check."),
            MB_ICONINFORMATION);
        return;
    }
    const std::optional<CheckSetup> setup = setupFromControls();
    if (!setup) return;

    // Each check gets its own session, replacing the previous, finished one.
    session_ = std::make_unique<CheckSession>(*clock_, *player_);
    session_->onProgress = [this] { showProgress(); };
    session_->onFinished = [this](const CheckRecord& record, const QString& failure) {
        checkFinished(record, failure);
    };
    // Hides the last check's results as the new one starts.
    results_->hide();
    QString error;
    // When the output cannot be opened, the controls stay as they were and only the message is
    // shown.
    if (!session_->begin(*setup, error)) {
        say(error, MB_ICONWARNING);
        return;
    }
    // An empty plan finishes inside begin, and checkFinished has already run.
    if (!session_->running()) return;  // nothing to play: already finished
    setRunning(true);
    // Focus on Heard it, so Enter and Space both answer.
    heard_->setFocus();
    showProgress();
}

void HearingCheckWindow::heardClicked() {
    if (checkRunning()) session_->press();
}

void HearingCheckWindow::stopClicked() { stopCheck(); }

void HearingCheckWindow::showProgress() {
    // No session or no current trial leaves the status as it was.
    const std::optional<CheckProgress> p = session_ ? session_->progress() : std::nullopt;
    if (!p) return;
    // The level is never shown: knowing it would bias the answers.
    QString text =
        QStringLiteral("Testing the %1 ear at %2 Hz").arg(earName(p->ear)).arg(p->frequencyHz);
    if (p->retest) text += QStringLiteral(" again, to see whether the answers hold");
    status_->setText(text + QLatin1Char('.'));
    // step is 0-based, so while the third pair of nine is tested the bar reads "2 of 9".
    progress_->setRange(0, p->steps);
    progress_->setValue(p->step);
}

void HearingCheckWindow::checkFinished(const CheckRecord& record, const QString& failure) {
    setRunning(false);
    // Focus goes back to Begin, as Heard it is now disabled.
    begin_->setFocus();
    lastCheck_ = record;
    status_->setText(record.complete ? QStringLiteral("The check is complete.")
                                     : QStringLiteral("The check was stopped."));
    // A finished check fills the bar; a stopped one leaves it where it stopped.
    if (progress_->maximum() > 0 && record.complete) progress_->setValue(progress_->maximum());
    showResults(record);

    // Every ended check is saved, complete or stopped, as a new file.
    const SavedCheck saved = saveCheck(record, folder_);
    if (saved.ok())
        saved_->setText(QStringLiteral("Saved to %1").arg(QDir::toNativeSeparators(saved.path)));
    else
        saved_->setText(QStringLiteral("Not saved. %1").arg(saved.error));
    // The audiogram shows the check whether or not it could be saved.
    audiogram_->refreshHistory();
    audiogram_->showCheck(record);
    // Warnings come last, after the results and audiogram are on screen.
    if (!failure.isEmpty()) say(failure, MB_ICONWARNING);
    if (!saved.ok()) say(saved.error, MB_ICONWARNING);
}

void HearingCheckWindow::showResults(const CheckRecord& record) {
    // The set sorts and merges frequencies: results for 1000 Hz left, 1000 Hz right and 500 Hz
    // left give the rows 500 Hz then 1000 Hz.
    std::set<int> frequencies;
    for (const EarResult& r : record.results) frequencies.insert(r.frequencyHz);
    // Clears the previous check's rows.
    table_->setRowCount(0);
    auto addRow = [this](const QString& caption, const EarResult* left, const EarResult* right) {
        const int row = table_->rowCount();
        table_->insertRow(row);
        table_->setItem(row, 0, new QTableWidgetItem(caption));
        // An ear that was not in the check leaves its cell empty.
        table_->setItem(row, 1, new QTableWidgetItem(left ? resultText(*left) : QString()));
        table_->setItem(row, 2, new QTableWidgetItem(right ? resultText(*right) : QString()));
    };
    for (int f : frequencies)
        addRow(QStringLiteral("%1 Hz").arg(f), findResult(record, Ear::Left, f),
               findResult(record, Ear::Right, f));
    // The retest comes after the sorted rows, filling only its own ear's column.
    if (record.retest) {
        const EarResult& r = *record.retest;
        addRow(QStringLiteral("%1 Hz retest").arg(r.frequencyHz), r.ear == Ear::Left ? &r : nullptr,
               r.ear == Ear::Right ? &r : nullptr);
    }
    // Every row in sight, without scrolling.
    table_->resizeRowsToContents();
    // Header, frame and every row add up to the table's minimum height.
    int tableHeight = table_->horizontalHeader()->height() + 2 * table_->frameWidth();
    for (int row = 0; row < table_->rowCount(); ++row) tableHeight += table_->rowHeight(row);
    table_->setMinimumHeight(tableHeight);
    table_->resizeColumnsToContents();
    // Width to match the resized columns plus both frames.
    table_->setMinimumWidth(table_->horizontalHeader()->length() + 2 * table_->frameWidth());
    const QStringList notes = resultNotes(record);
    notes_->setText(notes.join(QStringLiteral("\n\n")));
    // The notes label is hidden when there are no notes.
    notes_->setVisible(!notes.isEmpty());
    results_->show();
    // The window grows so the newly shown results fit.
    adjustSize();
}

void HearingCheckWindow::closeEvent(QCloseEvent* event) {
    // Closing stops a running check first; the close is always accepted.
    stopCheck();
    event->accept();
}

void HearingCheckWindow::say(const QString& text, unsigned icon) {
    // Every message goes through MessageBoxA with an OK button, the window caption and the given
    // icon.
    MessageBoxA(this, text, WindowCaption, MB_OK | icon);
}

}  // namespace check
