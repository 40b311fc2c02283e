// The ids of the stub's resources and of template 103's controls, shared by installer.rc and the
// code that finds them. Plain #defines only: the resource compilers (windres, Microsoft's rc,
// llvm-rc) read this file with their own preprocessors.
#ifndef POCKETSFX_RESOURCES_RESOURCE_H
#define POCKETSFX_RESOURCES_RESOURCE_H

#define IDI_INSTALLER 101   // the icon group
#define IDD_INSTALLER 103   // the installer's dialog template

// Controls of template 103. Cancel is the system's IDCANCEL (2).
#define IDC_INSTALL 1000     // the Install button
#define IDC_PROGRESS 1001    // the progress bar
#define IDC_LOCATIONS 1002   // the location list (a drop-down combo box)
#define IDC_STATUS 1003      // the status line
#define IDC_HEADING 1004     // the heading
#define IDC_INSTALL_TO 1005  // the location label

#endif
