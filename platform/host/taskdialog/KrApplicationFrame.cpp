// The task-dialog library: definitions read from the host's definitions file, shown as Qt dialogs.
#include "KrApplicationFrame.h"

#include <string>

#include <QApplication>
#include <QCommandLinkButton>
#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

// C linkage keeps the plain name and default visibility keeps it exported, so a lookup by name
// finds it. The signatures have to match the function pointer types in the header by hand: the
// compiler never compares the two.
#define KR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Button {
    int id = 0;
    QString text;
    QString note;
};

struct Definition {
    QString name;
    QString title;
    QString instruction;
    QString content;
    QList<Button> links;
    QList<Button> buttons;
    // The same 2 that KrTaskDialogShow returns for a null definition or a cancelled dialog.
    int defaultButton = 2;
};

// Unit for unit: no byte-order mark is read from the caller's text.
QString FromU16(const char16_t* s)
{
    return s ? QString(reinterpret_cast<const QChar*>(s), static_cast<qsizetype>(std::char_traits<char16_t>::length(s)))
             : QString();
}

QList<Button> ReadButtons(const QJsonArray& array, const QList<QPair<QString, QString>>& subst)
{
    QList<Button> out;
    for (const auto& v : array) {
        const QJsonObject o = v.toObject();
        Button b;
        b.id = o.value("id").toInt();
        b.text = o.value("text").toString();
        b.note = o.value("note").toString();
        // The pairs run in order over the text as it stands, so a value put in by one pair is
        // searched by the later ones: with a = "{b}" and then b = "x", the text "{a}" ends as "x".
        for (const auto& [k, val] : subst) {
            b.text.replace(k, val);
            b.note.replace(k, val);
        }
        // A missing or non-numeric id reads as 0, which is also QDialog::Rejected.
        // KrTaskDialogShow would report such a button as 2, the answer for a cancel, so the entry
        // is dropped.
        if (b.id != 0)
            out.push_back(b);
    }
    return out;
}

}  // namespace

KR_EXPORT void* KrTaskDialogLoad(const char16_t* path, const char16_t* name, const char16_t* const* keyValuePairs)
{
    if (!path || !name)
        return nullptr;
    QFile file(FromU16(path));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return nullptr;
    const QJsonValue entry = doc.object().value(FromU16(name));
    if (!entry.isObject())
        return nullptr;

    QList<QPair<QString, QString>> subst;
    // The list ends at the first null, key or value, so a last key without a value is ignored. The
    // braces are added here: the key "app" replaces "{app}".
    for (const char16_t* const* kv = keyValuePairs; kv && kv[0] && kv[1]; kv += 2)
        subst.push_back({"{" + FromU16(kv[0]) + "}", FromU16(kv[1])});
    // A missing or non-string member gives an empty text; KrTaskDialogShow then makes no label for
    // an empty instruction or content.
    auto text = [&](const QJsonObject& o, const char* key) {
        QString t = o.value(key).toString();
        for (const auto& [k, v] : subst)
            t.replace(k, v);
        return t;
    };

    const QJsonObject o = entry.toObject();
    // Owned by the caller from here on, who gives it back through KrTaskDialogFree.
    // KrTaskDialogShow only reads it, so one definition can be shown several times.
    auto* d = new Definition;
    d->name = FromU16(name);
    d->title = text(o, "title");
    d->instruction = text(o, "mainInstruction");
    d->content = text(o, "content");
    d->links = ReadButtons(o.value("commandLinks").toArray(), subst);
    d->buttons = ReadButtons(o.value("buttons").toArray(), subst);
    d->defaultButton = o.value("defaultButton").toInt(2);
    return d;
}

KR_EXPORT int KrTaskDialogDefaultButton(const void* definition)
{
    return definition ? static_cast<const Definition*>(definition)->defaultButton : 2;
}

KR_EXPORT int KrTaskDialogShow(const void* definition)
{
    if (!definition)
        return 2;
    const auto* d = static_cast<const Definition*>(definition);
    // Stack it on whatever modal window is on show, so it stays in front of its owner.
    QWidget* owner = QApplication::activeModalWidget();
    if (!owner)
        owner = QApplication::activeWindow();
    // On the heap and watched: the owner may go while the dialog runs its own loop, taking it along.
    QPointer<QDialog> dialogPointer(new QDialog(owner));
    // Good only until exec() returns; after that only the QPointer can tell whether the dialog
    // still exists.
    QDialog& dialog = *dialogPointer;
    dialog.setObjectName("KrTaskDialog");
    dialog.setWindowTitle(d->title);
    auto* layout = new QVBoxLayout(&dialog);
    if (!d->instruction.isEmpty()) {
        auto* label = new QLabel(d->instruction, &dialog);
        QFont f = label->font();
        f.setBold(true);
        f.setPointSizeF(f.pointSizeF() * 1.2);
        label->setFont(f);
        layout->addWidget(label);
    }
    if (!d->content.isEmpty()) {
        auto* label = new QLabel(d->content, &dialog);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    for (const Button& b : d->links) {
        auto* link = new QCommandLinkButton(b.text, b.note, &dialog);
        // done() ends exec() with the id as its result. The dialog is the context object, so the
        // connection goes when it does.
        QObject::connect(link, &QCommandLinkButton::clicked, &dialog, [&dialog, id = b.id] { dialog.done(id); });
        layout->addWidget(link);
    }
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (const Button& b : d->buttons) {
        auto* button = new QPushButton(b.text, &dialog);
        button->setDefault(b.id == d->defaultButton);
        QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, id = b.id] { dialog.done(id); });
        row->addWidget(button);
    }
    layout->addLayout(row);
    dialog.setModal(true);
    const int result = dialog.exec();
    // When the owner has taken the dialog along, the pointer is null and the delete does nothing.
    // Otherwise the dialog and its child widgets go here rather than piling up under the owner
    // with each call.
    delete dialogPointer.data();
    return result == QDialog::Rejected ? 2 : result;  // Escape and the close box cancel
}

KR_EXPORT void KrTaskDialogFree(void* definition)
{
    // The cast back matters: only through the real type does delete run the destructor that frees
    // the strings and lists. Null is accepted.
    delete static_cast<Definition*>(definition);
}
