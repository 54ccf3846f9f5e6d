#pragma once

// The application object: runs the main dialog modally; when it closes,
// the program ends.
class CVelmoraApp
{
public:
    CVelmoraApp() = default;
    virtual ~CVelmoraApp() = default;

    // Shows the main dialog and returns when it has been closed.
    virtual bool InitInstance();
    // Creates the application (Qt) object, then runs InitInstance.
    int Run(int &argc, char **argv);
};

// The one application object.
extern CVelmoraApp theApp;
