// The program entry. It takes no arguments: nothing on the command line
// changes what it does.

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
