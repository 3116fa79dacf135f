// The program entry. The command line is left to Qt's own options.

#include "app/Unit1.h"
#include "toolkit/TApplication.h"

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    Application->Initialize();
    Application->SetTitle(QStringLiteral("Kartolin"));
    Application->CreateForm(FMain);
    Application->Run();
    return 0;
}
