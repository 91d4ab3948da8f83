#include "CVuzorevoRozid.h"

#include "QtSingleApplication.h"
#include "ZVLocale.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CVuzorevoRozid::CVuzorevoRozid(QtSingleApplication* app, QWidget* parent)
    : QDialog(parent, Qt::WindowSystemMenuHint), m_pApp(app)
{
    ZVLocale::AdjustTitlebarLayoutDirection(this);
    setObjectName(QStringLiteral("VuzorevoRozidFrm"));
    setWindowTitle(tr("Vuzorevo Rozid"));
    setWindowIcon(QIcon(QStringLiteral(":/Resources/language.png")));
    resize(400, 322);
    setMinimumSize(308, 216);

    auto* layout = new QVBoxLayout(this);
    auto* desc = new QLabel(tr("Change the language settings for the following ZORVA programs:"), this);
    desc->setObjectName(QStringLiteral("lblDesc"));
    desc->setWordWrap(true);
    layout->addWidget(desc);
    layout->addStretch();
    auto* ok = new QPushButton(tr("OK"), this);
    ok->setObjectName(QStringLiteral("btnOk"));
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, &CVuzorevoRozid::SaveAndQuit);
    connect(cancel, &QPushButton::clicked, this, &CVuzorevoRozid::DiscardAndQuit);
    connect(this, &QDialog::rejected, this, &CVuzorevoRozid::DiscardAndQuit);
}

CVuzorevoRozid::~CVuzorevoRozid() = default;

void CVuzorevoRozid::UpdateHWRAndQuit()
{
    // The handwriting update dialog is not available in this build; end the run cleanly.
    reject();
}

void CVuzorevoRozid::UpdateLanguagesAndQuit()
{
    // The language-pack update dialog is not available in this build; end the run cleanly.
    reject();
}

void CVuzorevoRozid::SaveAndQuit()
{
    QCoreApplication::quit();
}

void CVuzorevoRozid::DiscardAndQuit()
{
    QCoreApplication::quit();
}
