#pragma once
// A list of fixed-pitch text lines ("1010  Min_Current   = 300") with its column
// headings inside its own frame, above the lines, the way a table's header sits: each
// title starts exactly where its character column of the lines is drawn, whatever the
// style's check-box and margin sizes, and follows the lines when they scroll sideways.
#include <QListWidget>
#include <vector>

class HeadedList : public QListWidget {
    Q_OBJECT
public:
    struct Column {
        QString title;
        int position;  // the character of a line where the column starts
    };
    // `checkable`: the items carry a check box in front of their text.
    HeadedList(std::vector<Column> columns, bool checkable, QWidget* parent = nullptr);

    // Where character `position` of a line is drawn, in the list's own coordinates.
    int CharacterX(int position) const;
    const std::vector<Column>& Columns() const { return columns_; }
    QWidget* Heading() const { return heading_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;

private:
    void PlaceHeading();

    std::vector<Column> columns_;
    bool checkable_;
    QWidget* heading_;
};
