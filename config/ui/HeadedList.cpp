/*
 * Draws a header strip above a list's lines so that each column title starts at the pixel where
 * its character column of the lines is drawn. The constructor makes the strip a child of the list,
 * and PlaceHeading reserves a top viewport margin for it and sets the strip over that gap.
 * CharacterX turns a character position into an x position, using the style's item text rectangle,
 * the focus-frame margin and the font advance. The strip's paintEvent calls CharacterX back for
 * every column. Resizes, font changes and style changes place the strip again, while horizontal
 * scrolls only repaint it, because CharacterX already subtracts the scroll offset.
 */
#include "config/ui/HeadedList.h"

#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>

namespace {

// Space between a section's edge and its title, so the edge line never touches it.
constexpr int kSectionPad = 3;

// Paints one header section per column: a section runs from kSectionPad left of its own title to
// kSectionPad left of the next title, the first starts at 0 and the last ends at the strip's right
// edge.
class HeadingStrip : public QWidget {
public:
    explicit HeadingStrip(HeadedList* list) : QWidget(list), list_(list) { setObjectName("Heading"); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const auto& columns = list_->Columns();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            // Example: with titles at 10 and 80 px, the first section covers 0 to 77 and the
            // second covers 77 to the strip's width, so the edge line sits 3 px before the second
            // title.
            const int left = i == 0 ? 0 : TitleX(i) - kSectionPad;
            const int right = i + 1 < columns.size() ? TitleX(i + 1) - kSectionPad : width();
            QStyleOptionHeader section;
            section.initFrom(this);
            section.rect = QRect(left, 0, right - left, height());
            // The position tells the style which edges to draw, so a single column is drawn as one
            // section and a row of columns as beginning, middle and end.
            section.position = columns.size() == 1 ? QStyleOptionHeader::OnlyOneSection
                               : i == 0             ? QStyleOptionHeader::Beginning
                               : i + 1 == columns.size() ? QStyleOptionHeader::End
                                                         : QStyleOptionHeader::Middle;
            style()->drawControl(QStyle::CE_HeaderSection, &section, &p, this);
            p.setPen(palette().color(QPalette::ButtonText));
            p.drawText(QRect(TitleX(i), 0, right - TitleX(i), height()), Qt::AlignLeft | Qt::AlignVCenter,
                       columns[i].title);
        }
    }

private:
    // CharacterX is in the list's coordinates, and subtracting the strip's own x (the viewport's
    // left edge) converts it to strip coordinates.
    int TitleX(std::size_t i) const { return list_->CharacterX(list_->Columns()[i].position) - x(); }
    HeadedList* list_;
};

}  // namespace

HeadedList::HeadedList(std::vector<Column> columns, bool checkable, QWidget* parent)
    : QListWidget(parent), columns_(std::move(columns)), checkable_(checkable), heading_(new HeadingStrip(this)) {
    PlaceHeading();
}

int HeadedList::CharacterX(int position) const {
    // Where the item delegate puts the text: the style's text rectangle of an item
    // (after its check box) plus the text margin the style draws inside it.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.features = QStyleOptionViewItem::HasDisplay;
    if (checkable_) option.features |= QStyleOptionViewItem::HasCheckIndicator;
    option.rect = QRect(0, 0, viewport()->width(), fontMetrics().height());
    option.text = QStringLiteral("0");
    const QRect text = style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this);
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    // Every character is taken to be as wide as '0', as in a fixed-pitch font; position 6 measures
    // "000000", and position 0 gives an empty string with an advance of 0.
    const int advance = QFontMetrics(font()).horizontalAdvance(QString(position, QLatin1Char('0')));
    // Subtracting horizontalOffset makes the result follow sideways scrolling, so a title can move
    // left of the viewport when the lines are scrolled.
    return viewport()->x() - horizontalOffset() + text.left() + margin + advance;
}

void HeadedList::PlaceHeading() {
    // The strip is one line of the strip's font tall, plus 8 px for the section frame.
    const int height = heading_->fontMetrics().height() + 8;
    // The top margin pushes the viewport down by the strip's height, and the next line puts the
    // strip in the freed band at the viewport's x and width.
    setViewportMargins(0, height, 0, 0);
    heading_->setGeometry(viewport()->x(), viewport()->y() - height, viewport()->width(), height);
    heading_->update();
}

void HeadedList::resizeEvent(QResizeEvent* event) {
    QListWidget::resizeEvent(event);
    PlaceHeading();
}

void HeadedList::scrollContentsBy(int dx, int dy) {
    QListWidget::scrollContentsBy(dx, dy);
    // Vertical scrolling leaves every character column where it is, so only a horizontal move
    // needs the titles repainted at their new CharacterX.
    if (dx != 0) heading_->update();
}

void HeadedList::changeEvent(QEvent* event) {
    QListWidget::changeEvent(event);
    // A font change alters the line height and character advances, and a style change alters the
    // text rectangle and margins, so the strip's height and the title positions both have to be
    // worked out again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) PlaceHeading();
}
