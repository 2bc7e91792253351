// The production instantiations, compiled once for every program.
#include "fs/FileSystem.h"
#include "install/FileInstaller.h"
#include "install/InstallProcessData.h"
#include "install/InstallThread.h"

namespace install {

template class BasicInstallProcessData<files::FileSystem>;
template class FileInstaller<files::FileSystem>;
template class BasicInstallThread<files::FileSystem>;

}  // namespace install
