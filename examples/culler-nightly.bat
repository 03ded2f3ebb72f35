@echo off
rem Culler every night from the Task Scheduler, for example:
rem   schtasks /Create /TN Culler /SC DAILY /ST 04:30 /TR C:\Culler\culler-nightly.bat
rem COMSPEC names doscmd.exe for this run only: cmd.exe would read '&', '^' and '%' in file names.
set COMSPEC=C:\Culler\doscmd.exe
cd /d C:\BBS
C:\Culler\culler.exe /Q /D178 /N12 <NUL >NUL
exit /b %ERRORLEVEL%
