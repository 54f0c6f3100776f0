// The baseline of the host log's benchmark: the lines of a prompt file ("echo <text>" each) shown in a
// window's text pane the plainest fast way, every line cut at 2,000 characters, all appended at once.
#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    QPlainTextEdit pane;
    pane.setReadOnly(true);
    pane.setMaximumBlockCount(5000);
    pane.resize(700, 400);
    pane.show();
    QString text;
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine()).chopped(1);
        if (!line.startsWith(QLatin1String("echo ")))
            continue;
        line.remove(0, 5);
        if (line.size() > 2000)
            line = line.left(2000) + QStringLiteral(" [... %1 more characters not shown]").arg(line.size() - 2000);
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += line;
    }
    pane.appendPlainText(text);
    pane.ensureCursorVisible();
    QCoreApplication::processEvents();
    return 0;
}
