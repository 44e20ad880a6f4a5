#include "tests/window/WindowFixture.h"

#include <QEvent>
#include <QProgressBar>
#include <QStyle>
#include <QStyleFactory>

#include <set>

using namespace testsupport;

namespace {

// What the bar shows after each work report of one download.
struct Seen {
    std::vector<int> values;
    std::vector<int64_t> counts; // the bytes received by each report
    std::vector<bool> busy;
    std::vector<int> paintedValues; // the value the bar had painted when each report was handled
};

// Records every paint of a widget and the bar value it painted.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QProgressBar* bar) : bar_(bar) { bar_->installEventFilter(this); }
    ~PaintCounter() override { bar_->removeEventFilter(this); }
    int paints = 0;
    // Lies outside the bar's range, so a report that comes before the first paint cannot pass for
    // a painted 0.
    int lastValue = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == bar_ && event->type() == QEvent::Paint) {
            ++paints;
            lastValue = bar_->value();
        }
        // False lets the event go on to the bar; true would swallow the paint.
        return false;
    }

private:
    QProgressBar* bar_;
};

class ProgressTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        site.Serve("/KalmoorVersion.txt", Ok("1030"));
        Start();
        painter = std::make_unique<PaintCounter>(form->PB_Balken);
        const auto handler = form->HTTP.OnWork;
        form->HTTP.OnWork = [this, handler](platform::TWorkMode mode, int64_t count) {
            handler(mode, count);
            seen.values.push_back(form->PB_Balken->value());
            seen.counts.push_back(count);
            seen.busy.push_back(form->PB_Balken->maximum() == 0);
            seen.paintedValues.push_back(painter->lastValue);
        };
    }

    void Download(const Answer& answer)
    {
        site.Serve("/archive", answer);
        platform::TMemoryStream stream;
        form->HTTP.Get(site.BaseUrl() + "/archive", stream);
    }

    void TearDown() override
    {
        // The counter goes first, because its destructor takes the filter off a bar that the base
        // TearDown destroys.
        painter.reset();
        WindowFixture::TearDown();
    }

    Seen seen;
    std::unique_ptr<PaintCounter> painter;
};

TEST_F(ProgressTest, ADeclaredLengthGivesTheShareReceived)
{
    // Each report shows the share of the bytes received so far, however the
    // pieces happen to be split into reads on a busy machine.
    Answer paced = Ok(std::string(1000000, 'a'));
    paced.pieceSize = 32768;
    paced.pauseMs = 10;
    Download(paced);

    ASSERT_FALSE(seen.values.empty());
    for (size_t report = 0; report < seen.values.size(); ++report) {
        EXPECT_EQ(seen.values[report], static_cast<int>(seen.counts[report] * 100 / 1000000)) << report;
        if (report > 0) {
            EXPECT_GT(seen.counts[report], seen.counts[report - 1]) << report;
        }
    }
    EXPECT_EQ(seen.counts.back(), 1000000);
    EXPECT_EQ(seen.values.back(), 100);
}

TEST_F(ProgressTest, ABodyOfFiveHundredBytesOrLessStaysAtZero)
{
    for (size_t size : {1u, 499u, 500u}) {
        seen = {};
        Download(Ok(std::string(size, 'a')));
        ASSERT_FALSE(seen.values.empty());
        for (int value : seen.values)
            EXPECT_EQ(value, 0) << size;
    }
}

TEST_F(ProgressTest, AHugeArchiveRisesSteadilyToOneHundred)
{
    Download(Ok(std::string(40000000, 'a')));
    ASSERT_FALSE(seen.values.empty());
    int previous = 0;
    for (int value : seen.values) {
        EXPECT_GE(value, previous);
        EXPECT_LE(value, 100);
        previous = value;
    }
    EXPECT_EQ(seen.values.back(), 100);
}

TEST_F(ProgressTest, TheBarIsPaintedAtOnceButOnlyWhenWhatItShowsChanges)
{
    // The Windows style animates a bar's glow on a timer of its own, which
    // paints as often as time passes: the bar's painting for its values is
    // counted here, in a style without animations.
    const std::unique_ptr<QStyle> plain(QStyleFactory::create("Fusion"));
    form->PB_Balken->setStyle(plain.get());
    struct StyleBack {
        QProgressBar* bar;
        ~StyleBack() { bar->setStyle(nullptr); }
    } styleBack{form->PB_Balken};
    // At full speed a 40 MB body gives over a thousand reports for 101 values.
    Download(Ok(std::string(40000000, 'a')));
    ASSERT_GT(seen.values.size(), 1000u);
    EXPECT_EQ(seen.paintedValues, seen.values) << "the bar lagged behind its value";
    const std::set<int> distinct(seen.values.begin(), seen.values.end());
    // A few paints beyond the changes may come from the window system itself.
    EXPECT_LE(painter->paints, static_cast<int>(distinct.size()) + 5);
}

TEST_F(ProgressTest, NoDeclaredLengthShowsBusyThenFull)
{
    // The second answer meets a bar left at 100 of 100 by the first, so it has to turn busy again
    // from its first report.
    for (const Answer& answer : {Chunked(std::string(100000, 'c')), NoLength(std::string(100000, 'n'))}) {
        seen = {};
        Download(answer);
        ASSERT_FALSE(seen.busy.empty());
        for (bool busy : seen.busy)
            EXPECT_TRUE(busy);
        EXPECT_EQ(form->PB_Balken->maximum(), 100);
        EXPECT_EQ(form->PB_Balken->value(), 100);
    }
}

TEST_F(ProgressTest, TheNextDownloadStartsFromWhatTheLastOneLeft)
{
    Download(Ok(std::string(2000, 's')));
    EXPECT_EQ(form->PB_Balken->value(), 100);
    // A body of 300 bytes stays at 0, so a 100 left over from the first download would show here.
    Download(Ok(std::string(300, 's')));
    EXPECT_EQ(form->PB_Balken->value(), 0);
}

} // namespace
