/*
 * Builds a modal folder picker around one text line that decides the result. A choice in the
 * volume list or an activated tree entry goes through OpenFolderAt, which sets the open folder,
 * the line and the tree together; moving the highlight changes just the line. ChosenFolder reads
 * the line back, and accept lets the dialog close with success if that text names an existing
 * folder. Choose wraps the whole run for callers.
 */
#include "ui/directory_chooser.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStorageInfo>
#include <QTreeView>

#include "ui/look.h"
#include "ui/message_box.h"

namespace pf::ui {
namespace {

const char* const kChooserTitle = "Избор на директория";

// The root folder is put in first, so the list has an entry even when no volume passes the tests.
// The system reports the root as a volume too, hence the check for duplicates before appending.
QStringList VolumeRoots() {
    QStringList roots{QDir::rootPath()};
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady())
            continue;
        const QString root = volume.rootPath();
        // The system's own pseudo file systems are no place for books.
        if (root.startsWith(QStringLiteral("/proc")) || root.startsWith(QStringLiteral("/sys")) ||
            root.startsWith(QStringLiteral("/dev")) || root.startsWith(QStringLiteral("/run")))
            continue;
        if (!roots.contains(root))
            roots.append(root);
    }
    return roots;
}

// The folder itself when it exists, else its nearest existing parent; empty for no text.
QString ExistingFolderOf(const QString& text) {
    if (text.trimmed().isEmpty())
        return QString();
    // A relative text (or a server address) is read from the working folder on.
    QString folder =
        QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(text.trimmed())).absoluteFilePath());
    // Climbs one level per turn: for "/home/a/x/y" with "/home/a" as the deepest existing folder
    // it tries y, then x, and stops at a. The path of a topmost folder is that folder itself, so
    // an unchanged parent means there is nothing left to climb and the result is empty.
    while (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            return QString();
        folder = parent;
    }
    return folder;
}

// Returned by reference so that SetSystemDialog can assign to it. The setting is shared by all
// choosers of the process.
DirectoryChooser::SystemDialog& CurrentSystemDialog() {
    static DirectoryChooser::SystemDialog dialog;
    return dialog;
}

}  // namespace

DirectoryChooser::DirectoryChooser(const QString& startFolder, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmDirectory"));
    setWindowTitle(QString::fromUtf8(kChooserTitle));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setFixedSize(TwipSize(7125, 6600));
    SetBackground(this, kWindowColour);

    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("txtPath"));
    m_path->setGeometry(TwipRect(240, 120, 6645, 315));
    m_path->setToolTip(QStringLiteral("Път към директория; може да се напише или постави"));

    m_drives = new QComboBox(this);
    m_drives->setObjectName(QStringLiteral("Drive1"));
    m_drives->setGeometry(TwipRect(240, 480, 4335, 315));
    m_drives->addItems(VolumeRoots());

    m_model = new QFileSystemModel(this);
    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    m_model->setRootPath(QDir::rootPath());

    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("Dir1"));
    m_tree->setGeometry(TwipRect(240, 840, 4335, 5490));
    m_tree->setModel(m_model);
    // Column 0 holds the folder name; the file details in the columns after it mean little for
    // folders.
    for (int column = 1; column < m_model->columnCount(); ++column)
        m_tree->hideColumn(column);
    m_tree->header()->hide();

    auto* ok = MakeButton(this, QStringLiteral("cmdOk"), QStringLiteral("Избор"),
                          TwipRect(5040, 600, 1695, 495));
    // MakeButton turns autoDefault off, so the button that Enter should press has to be made the
    // default here.
    ok->setDefault(true);
    ok->setAutoDefault(true);
    auto* cancel = MakeButton(this, QStringLiteral("cmdCancel"), QStringLiteral("Затвори"),
                              TwipRect(5040, 1440, 1695, 495));
    auto* browse =
        MakeButton(this, QStringLiteral("cmdSystemDialog"), QStringLiteral("Системен\nизбор..."),
                   TwipRect(5040, 5835, 1695, 495));
    browse->setToolTip(QStringLiteral("Избор на директория със системния прозорец"));
    FitOnScreen(this);
    connect(ok, &QPushButton::clicked, this, &DirectoryChooser::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, &DirectoryChooser::BrowseWithSystemDialog);
    // The activated signal comes from the user's choice, so filling the list above does not move
    // the tree.
    connect(m_drives, &QComboBox::activated, this, &DirectoryChooser::ShowDrive);
    connect(m_tree, &QTreeView::activated, this,
            [this](const QModelIndex& index) { OpenFolderAt(m_model->filePath(index)); });
    // setModel gives the tree a new selection model, so this connection has to come after it.
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &DirectoryChooser::Highlighted);
    // The model reads folders in the background; the open folder is scrolled to once its
    // parents are there.
    connect(m_model, &QFileSystemModel::directoryLoaded, this,
            &DirectoryChooser::KeepOpenFolderInView);

    // Done after the connections, so that the background loading this starts can report back to
    // KeepOpenFolderInView.
    const QString start = ExistingFolderOf(startFolder);
    OpenFolderAt(start.isEmpty() ? QDir::currentPath() : start);
    m_tree->setFocus();
}

// Makes the volume the root of the tree, which hides the folders beside and above it, then opens
// it.
void DirectoryChooser::ShowDrive(int index) {
    const QString root = m_drives->itemText(index);
    m_tree->setRootIndex(m_model->index(root));
    OpenFolderAt(root);
}

// setCurrentIndex reaches Highlighted, which writes the same path into the line again. For a path
// the model does not know, the index is invalid, Highlighted ignores it and the text set here
// stays.
void DirectoryChooser::OpenFolderAt(const QString& path) {
    m_openFolder = QDir::cleanPath(path);
    m_path->setText(QDir::toNativeSeparators(m_openFolder));
    const QModelIndex index = m_model->index(m_openFolder);
    m_tree->setCurrentIndex(index);
    m_tree->expand(index);
    m_tree->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void DirectoryChooser::KeepOpenFolderInView(const QString& loaded) {
    // With "/home/a/b" open, the arrival of "/", "/home" and "/home/a" scrolls again, because new
    // rows shift the folder's place in the tree.
    if (m_openFolder == loaded || m_openFolder.startsWith(loaded))
        m_tree->scrollTo(m_model->index(m_openFolder), QAbstractItemView::PositionAtCenter);
}

void DirectoryChooser::Highlighted(const QModelIndex& index) {
    if (index.isValid())
        m_path->setText(QDir::toNativeSeparators(m_model->filePath(index)));
}

// A blank line falls back to the open folder, so emptying the text still leaves a choice.
QString DirectoryChooser::ChosenFolder() const {
    const QString typed = m_path->text().trimmed();
    if (typed.isEmpty())
        return QDir::toNativeSeparators(m_openFolder);
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::fromNativeSeparators(typed)));
}

void DirectoryChooser::accept() {
    const QString chosen = ChosenFolder();
    // On a wrong path the base accept is not reached: the dialog stays open with the text kept for
    // correction.
    if (!QFileInfo(chosen).isDir()) {
        const std::string text = "Директорията \"" + chosen.toStdString() + "\" не съществува.";
        ShowMessage(this, {text, kChooserTitle, MessageIcon::Exclamation});
        m_path->setFocus();
        return;
    }
    QDialog::accept();
}

void DirectoryChooser::BrowseWithSystemDialog() {
    const QString start = ExistingFolderOf(ChosenFolder());
    const QString chosen =
        CurrentSystemDialog()
            ? CurrentSystemDialog()(this, start)
            : QFileDialog::getExistingDirectory(this, QString::fromUtf8(kChooserTitle), start);
    if (chosen.isEmpty())
        return;
    // Puts the folder into the line first, since accept takes its answer from there and checks it
    // like a typed one.
    OpenFolderAt(chosen);
    accept();
}

void DirectoryChooser::SetSystemDialog(SystemDialog dialog) {
    CurrentSystemDialog() = std::move(dialog);
}

std::optional<QString> DirectoryChooser::Choose(QWidget* parent, const QString& startFolder) {
    DirectoryChooser chooser(startFolder, parent);
    if (chooser.exec() != QDialog::Accepted)
        return std::nullopt;
    // The line edit is read after exec has returned; the chooser is hidden by then but still
    // alive.
    return chooser.ChosenFolder();
}

}  // namespace pf::ui
