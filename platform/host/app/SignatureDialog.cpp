/*
 * Turns a finished signature report into a modal dialog: a headline with an icon, a form of
 * labelled rows and an OK button. The dialog is built anew on each call and nothing is kept
 * between calls. Value makes the labels for the report's texts, so they share one treatment of
 * empty and marked-up text. Rows whose data is missing are either left out or say so, depending on
 * the row. The call returns only when the user closes the dialog.
 */
#include "SignatureDialog.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <DigitalIdReason.h>

namespace vnapp {

namespace {

// Plain text matters because names and comments come from the drawing and its certificates:
// "<b>Ada</b>" is shown as typed, not in bold. An empty text becomes "(none)", so a row is never
// blank.
QLabel* Value(const std::string& text, QWidget* parent)
{
    auto* label = new QLabel(QString::fromStdString(text.empty() ? std::string("(none)") : text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

}  // namespace

void SignatureDialog::Show(const std::string& fileName, const vndrawing::SignatureReport& report)
{
    // On the stack and parent of the widgets below, so they are destroyed with it on return.
    QDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(QString::fromStdString("Signature - " + fileName));
    auto* layout = new QVBoxLayout(&dialog);

    // The verdict first, as the summary's first part says it: valid, not valid (why), changed (what).
    const std::string summary = report.Summary();
    // Takes the text before the first semicolon: "valid; more" gives "valid". Without a semicolon
    // find returns npos and substr takes the whole summary.
    const std::string verdict = summary.substr(0, summary.find(';'));
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(&dialog);
    const QStyle::StandardPixmap kind = report.Valid() ? QStyle::SP_MessageBoxInformation : QStyle::SP_MessageBoxWarning;
    icon->setPixmap(dialog.style()->standardIcon(kind).pixmap(32, 32));
    head->addWidget(icon, 0, Qt::AlignVCenter);
    auto* headline = Value("The signature is " + verdict + ".", &dialog);
    headline->setWordWrap(false);
    head->addWidget(headline, 1);
    layout->addLayout(head);

    auto* form = new QFormLayout;
    // Who signed, told apart from a namesake: the e-mail address and the certificate's fingerprint.
    form->addRow(QStringLiteral("Signed by:"),
                 Value(report.signedBy + (report.signerEmail.empty() ? "" : " <" + report.signerEmail + ">"), &dialog));
    form->addRow(QStringLiteral("Issued by:"), Value(report.issuedBy, &dialog));
    if (!report.fingerprint.empty())
        form->addRow(QStringLiteral("Certificate:"), Value("SHA-256 " + report.fingerprint + " (first 8 bytes)", &dialog));
    // A problem in judging goes before any reason code. Reason 0 means valid and a positive one is
    // put into words; a negative one without a problem adds no row.
    if (!report.judgeProblem.empty())
        form->addRow(QStringLiteral("Digital ID:"), Value("cannot be judged: " + report.judgeProblem, &dialog));
    else if (report.reason >= 0)
        form->addRow(QStringLiteral("Digital ID:"),
                     Value(std::string(report.reason == 0 ? "valid" : vnnss::DigitalIdReasonText(report.reason)) +
                               (report.judgedAtTimeStamp ? " (at the time stamp's time)" : " (checked now)"),
                           &dialog));
    if (const std::string line = report.RevocationLine(); !line.empty())
        form->addRow(QStringLiteral("Revocation:"), Value(line, &dialog));
    form->addRow(QStringLiteral("Signed on:"), Value(report.signingTime, &dialog));
    std::string stamp;
    // Only a verified stamp shows its time and issuer; an unverified one shows the problem
    // instead, so that its time is not taken as proven.
    if (!report.timeStamped)
        stamp = "none";
    else if (report.timeStampVerified)
        stamp = report.timeStampTime + ", by " + report.tsaSubject;
    else
        stamp = "not verified: " + report.timeStampProblem;
    form->addRow(QStringLiteral("Time stamp:"), Value(stamp, &dialog));
    form->addRow(QStringLiteral("Comment:"), Value(report.comment, &dialog));
    layout->addLayout(form);
    layout->addStretch(1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    // Lets the keyboard close the dialog at once, although the labels can take the focus too.
    buttons->button(QDialogButtonBox::Ok)->setFocus();
    // Wide enough for a name and a time stamp on one line each; wrapped labels would make it a column.
    dialog.setMinimumWidth(dialog.fontMetrics().averageCharWidth() * 64);
    dialog.exec();
}

}  // namespace vnapp
