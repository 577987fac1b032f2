#pragma once

// A list of suggestions in a small frameless window hanging 2 points below a text field: a tool
// window shown without activation and never taking the focus, as wide as the field, as high as its
// rows plus the panel's corner radius (6) above and below. The user moves through the rows with
// the arrow keys (sent here by the client), which skip header rows and do not wrap, or with the
// mouse; every change the user makes is reported through selectionChangedByUser(). A click on a
// row other than a header runs handleTabPressed(). A press outside the field while it has the
// focus closes the window and is swallowed; a press in another window of the application closes
// it and is delivered; the field's window losing activation closes it too.
//
// It knows nothing of what a suggestion means: a subclass (the search autocomplete) supplies them
// and decides what Return and Tab do. Hiding keeps the suggestions, the rows and the selection
// until the next layout.
//
// Main thread only. Owns its window. Never logs.

#include "app/Contacts/SearchAutocompleteEngine.h"

#include <QLineEdit>
#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class QWidget;

namespace kivo {

class HighlightingView;
class RoundedCornersView;

class SuggestionsWindowController : public QObject {
    Q_OBJECT

public:
    static constexpr int kGapBelowField = 2;

    explicit SuggestionsWindowController(QObject* parent = nullptr);
    ~SuggestionsWindowController() override;

    QWidget* window() const;
    bool isVisible() const;
    QLineEdit* parentTextField() const { return m_parentTextField.data(); }

    void beginForTextField(QLineEdit* field);
    void cancelSuggestions();

    void setSuggestions(const QList<SearchSuggestion>& suggestions);
    const QList<SearchSuggestion>& suggestions() const { return m_suggestions; }
    QList<HighlightingView*> rowViews() const;
    // The row's height for its kind.
    static int rowHeight(SearchSuggestion::Type type);

    // The selected row's suggestion, or null.
    const SearchSuggestion* selectedSuggestion() const;
    int selectedRow() const { return m_selectedRow; }
    void clearSelectedSuggestion() { setSelectedRow(-1); }
    void setSelectedRow(int row);
    // As setSelectedRow, then reports the change.
    void userSetSelectedRow(int row);
    void moveUp();
    void moveDown();

    virtual void handleReturnPressed() { }
    virtual void handleTabPressed() { }

signals:
    void selectionChangedByUser();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class OutsideWatcher;

    void layoutSuggestions();
    bool handleApplicationMousePress(QWidget* receiver);

    std::unique_ptr<QWidget> m_window;
    QPointer<RoundedCornersView> m_content;
    QPointer<QLineEdit> m_parentTextField;
    QPointer<QWidget> m_watchedWindow;
    std::unique_ptr<OutsideWatcher> m_outsideWatcher;
    QList<SearchSuggestion> m_suggestions;
    QList<QPointer<HighlightingView>> m_rows; // one per suggestion (null for a kind without a row)
    int m_selectedRow = -1;
};

} // namespace kivo
