// ciku: the desktop window.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("晴岚、云梯关键词采集器|挖掘关键词|百度结果提取超强词库工具"));
    window.resize(815, 788);
    window.show();
    return application.exec();
}
