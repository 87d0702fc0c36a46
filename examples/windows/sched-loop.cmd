@echo off
rem Starts the scheduler every minute and acts on its exit codes: a '?N'
rem entry ends the run with N, so the schedule can ask this loop for what a
rem scheduled command cannot do itself (rotate the log the scheduler holds
rem open, stop the loop, start it afresh).
rem Usage: sched-loop.cmd [DIR]   (DIR holds sched.exe and events.shd; by
rem default the directory of this file)
setlocal
set "dir=%~1"
if "%dir%"=="" set "dir=%~dp0."
rem As installed, this file lies in doc\examples of the scheduler directory.
if not exist "%dir%\sched.exe" set "dir=%~dp0..\.."
:loop
"%dir%\sched.exe" sched.log
set code=%errorlevel%
if %code%==0 (
  rem nothing more is due
  timeout /t 60 /nobreak >nul
  goto loop
)
if %code%==1 (
  rem ?1: rotate the log
  if exist "%dir%\sched.log" move /y "%dir%\sched.log" "%dir%\sched.log.1" >nul
  goto loop
)
rem ?2: stop the loop
if %code%==2 exit /b 0
rem ?3: start this loop afresh (a new copy of this file is read)
if %code%==3 "%~f0" %*
if %code%==255 (
  echo sched-loop.cmd: sched failed with 255 ^(its message is above^) 1>&2
  timeout /t 60 /nobreak >nul
  goto loop
)
echo sched-loop.cmd: no action for exit code %code% 1>&2
goto loop
