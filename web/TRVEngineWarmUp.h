#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

class TRVPopupWebEnginePage;

/*!
 * QtWebEngine's one-time start, ahead of the first popup, in two steps: a blank page of the
 * popups' own kind (TRVPopupWebEnginePage, with its own profile, request rules and settings),
 * whose profile starts the engine; then, at the next step, the page and its profile go again.
 * The engine stays started without them. The page is in no view, loads nothing and is never
 * shown; should the steps stop, it goes by itself after PageLifetimeMs. A popup made first
 * makes the whole needless: its own page started the engine.
 */
class TRVEngineWarmUp : public QObject
{
    Q_OBJECT

public:
    //! The longest the blank page lives, whatever becomes of the steps.
    static const int PageLifetimeMs = 5000;

    explicit TRVEngineWarmUp(QObject *parent = nullptr);
    ~TRVEngineWarmUp() override;

    //! The next step; as ITRVEngineWarmUp::warmUpStep().
    int step();
    //! A popup is being made: nothing is left to warm.
    void notePopupMade();
    //! Whether the blank page exists.
    bool hasPage() const { return !page.isNull(); }

private:
    void dropPage();

    enum class Stage { Start, Drop, Done };
    Stage stage = Stage::Start;
    QPointer<TRVPopupWebEnginePage> page;
};
