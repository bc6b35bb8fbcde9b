#include "ui/directory_chooser.h"

#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStorageInfo>
#include <QTreeView>

#include "ui/look.h"

namespace pf::ui {
namespace {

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

}  // namespace

DirectoryChooser::DirectoryChooser(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmDirectory"));
    setWindowTitle(QStringLiteral("Избор на директория"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setFixedSize(TwipSize(7125, 6600));
    SetBackground(this, kWindowColour);

    m_path = new QLabel(this);
    m_path->setObjectName(QStringLiteral("lblPath"));
    m_path->setGeometry(TwipRect(240, 120, 6645, 300));
    m_path->setTextFormat(Qt::PlainText);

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
    for (int column = 1; column < m_model->columnCount(); ++column)
        m_tree->hideColumn(column);
    m_tree->header()->hide();

    auto* ok = MakeButton(this, QStringLiteral("cmdOk"), QStringLiteral("Избор"),
                          TwipRect(5040, 600, 1695, 495));
    ok->setDefault(true);
    ok->setAutoDefault(true);
    auto* cancel = MakeButton(this, QStringLiteral("cmdCancel"), QStringLiteral("Затвори"),
                              TwipRect(5040, 1440, 1695, 495));
    CentreOnScreen(this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_drives, &QComboBox::activated, this, &DirectoryChooser::ShowDrive);
    connect(m_tree, &QTreeView::activated, this,
            [this](const QModelIndex& index) { OpenFolderAt(m_model->filePath(index)); });

    OpenFolderAt(QDir::currentPath());
}

void DirectoryChooser::ShowDrive(int index) {
    const QString root = m_drives->itemText(index);
    m_tree->setRootIndex(m_model->index(root));
    OpenFolderAt(root);
}

void DirectoryChooser::OpenFolderAt(const QString& path) {
    m_openFolder = QDir::cleanPath(path);
    m_path->setText(QDir::toNativeSeparators(m_openFolder));
    const QModelIndex index = m_model->index(m_openFolder);
    m_tree->setCurrentIndex(index);
    m_tree->expand(index);
    m_tree->scrollTo(index);
}

std::optional<QString> DirectoryChooser::Choose(QWidget* parent) {
    DirectoryChooser chooser(parent);
    if (chooser.exec() != QDialog::Accepted || chooser.OpenFolder().isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(chooser.OpenFolder());
}

}  // namespace pf::ui
