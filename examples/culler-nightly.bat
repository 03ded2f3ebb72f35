@echo off
rem Culler every night from the Task Scheduler. It runs the programs beside this file (the folder
rem the zip unpacked into, C:\Culler when unpacked into C:\) on the BBS in C:\BBS: change that
rem line for another BBS folder, then, once, in a command prompt:
rem   schtasks /Create /TN Culler /SC DAILY /ST 04:30 /TR C:\Culler\culler-nightly.bat
rem COMSPEC names doscmd.exe for this run only: cmd.exe would read '&', '^' and '%' in file names.
set COMSPEC=%~dp0doscmd.exe
cd /d C:\BBS
"%~dp0culler.exe" /Q /D178 /N12 <NUL >NUL
exit /b %ERRORLEVEL%
