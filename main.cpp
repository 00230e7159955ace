// Entry point: the application object, theme, fonts, icon and the one window.
#include "ui/app_entry.h"

int main(int argc, char** argv) {
    return ui::run_application(argc, argv);
}
