// The floor under the file road: a C loop making only the system calls the
// daemon's move needs for its checks, step by step, beside the plain
// lstat + rename loop, over as many files. No logging, no event loop, no
// /proc walk. Two floors in one run: the old one, where the state check
// and the move looked by the whole path and opened both folders for every
// file, and the new one, where every step acts at the folder descriptors a
// round opens once (the inbox's by its scan) and a probe is open, fstat,
// take, give back, close. Built with the other timing programs:
//   move_floor [n=10000]
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
static double now(void){struct timespec t;clock_gettime(CLOCK_MONOTONIC,&t);return t.tv_sec+t.tv_nsec/1e9;}
// One lease probe: open the entry, check it, take the lease and give it back.
static void probe(int sd,const char*name,int setsig){struct stat t;int fd=openat(sd,name,O_RDONLY|O_NOFOLLOW|O_NONBLOCK|O_NOCTTY|O_CLOEXEC|O_NOATIME);fstat(fd,&t);if(setsig)fcntl(fd,F_SETSIG,SIGURG);fcntl(fd,F_SETLEASE,F_WRLCK);fcntl(fd,F_SETLEASE,F_UNLCK);close(fd);}
// The old probe as the daemon made it: the safe open cleared O_NONBLOCK again.
static void oldProbe(int sd,const char*name){struct stat t;int fd=openat(sd,name,O_RDONLY|O_NOFOLLOW|O_NONBLOCK|O_NOCTTY|O_CLOEXEC|O_NOATIME);fstat(fd,&t);int f=fcntl(fd,F_GETFL);fcntl(fd,F_SETFL,f&~O_NONBLOCK);fcntl(fd,F_SETSIG,SIGURG);fcntl(fd,F_SETLEASE,F_WRLCK);fcntl(fd,F_SETLEASE,F_UNLCK);close(fd);}
static void fill(const char*d,int n){mkdir(d,0755);char p[512];char buf[1024];memset(buf,'x',sizeof buf);for(int i=0;i<n;i++){snprintf(p,sizeof p,"%s/file%d.dat",d,i);int fd=open(p,O_WRONLY|O_CREAT|O_TRUNC,0644);write(fd,buf,sizeof buf);close(fd);}}
int main(int argc,char**argv){
  int n=argc>1?atoi(argv[1]):10000; char root[]="/tmp/move_floor-XXXXXX";
  if(!mkdtemp(root)) return 1;
  char in[512],out[512],p[512],q[512],logp[512];
  snprintf(logp,sizeof logp,"%s/log",root); int logfd=open(logp,O_WRONLY|O_CREAT|O_APPEND|O_CLOEXEC,0644); const char line[]="[17-12-2026 10:21.18] Moving file [/tmp/xxxxxxxxxxxxxxxxxx/inbox/file1234.dat] to [/tmp/xxxxxxx/outbox/file1234.dat]...\r\n";
  enum{kModes=13};
  for(int mode=0;mode<kModes;mode++){
    snprintf(in,sizeof in,"%s/in%d",root,mode); snprintf(out,sizeof out,"%s/out%d",root,mode);
    fill(in,n); mkdir(out,0755);
    // Without F_SETSIG a broken lease sends SIGIO, which would end the loop.
    // The new probe leaves the break notice at SIGIO, which the daemon handles.
    signal(SIGIO, mode==3 || mode>=9 ? SIG_IGN : SIG_DFL);
    // The new floor's folders: opened once, as a round opens them.
    int rsd=open(in,O_RDONLY|O_DIRECTORY|O_CLOEXEC), rtd=open(out,O_PATH|O_DIRECTORY|O_CLOEXEC);
    double t0=now();
    for(int i=0;i<n;i++){
      char name[64]; snprintf(name,sizeof name,"file%d.dat",i);
      snprintf(p,sizeof p,"%s/%s",in,name); snprintf(q,sizeof q,"%s/%s",out,name);
      struct stat st,t;
      if(mode==0){ lstat(p,&st); rename(p,q); continue; }
      if(mode>=8){
        // The state check at the scan's folder descriptor.
        fstatat(rsd,name,&st,AT_SYMLINK_NOFOLLOW); faccessat(rsd,name,W_OK,AT_EACCESS);
        if(mode==8){ renameat(rsd,name,rtd,name); continue; }
        // The action's looks at both folders and the no-replace rename.
        fstatat(rsd,name,&st,AT_SYMLINK_NOFOLLOW); fstatat(rtd,name,&t,AT_SYMLINK_NOFOLLOW);
        if(mode>=10) probe(rsd,name,0);
        if(mode==12) for(int k=0;k<5;k++) write(logfd,line,sizeof line-1);
        if(mode>=11) probe(rsd,name,0);
        renameat2(rsd,name,rtd,name,RENAME_NOREPLACE);
        continue;
      }
      // state check: lstat + access
      lstat(p,&st); faccessat(AT_FDCWD,p,W_OK,AT_EACCESS);
      if(mode==1){ rename(p,q); continue; }
      int sd=open(in,O_PATH|O_DIRECTORY|O_CLOEXEC), td=open(out,O_PATH|O_DIRECTORY|O_CLOEXEC);
      fstatat(sd,name,&st,AT_SYMLINK_NOFOLLOW); fstatat(td,name,&t,AT_SYMLINK_NOFOLLOW); fstat(sd,&t);
      if(mode==2){ renameat2(sd,name,td,name,RENAME_NOREPLACE); close(sd); close(td); continue; }
      // The state check's probe; no lease outlives it, so the action
      // asks again just before it renames.
      if(mode==7){ oldProbe(sd,name); oldProbe(sd,name); }
      else probe(sd,name,mode>=4);
      if(mode==6) for(int k=0;k<5;k++) write(logfd,line,sizeof line-1);
      if(mode>=5 && mode<=6) probe(sd,name,1);
      renameat2(sd,name,td,name,RENAME_NOREPLACE); close(sd); close(td);
    }
    double r=n/(now()-t0);
    close(rsd); close(rtd);
    static double base; if(mode==0) base=r;
    const char*what[kModes]={"lstat+rename (a)",
      "old: + state check by path (lstat, faccessat)","old: + folder fds per file, looks, identity, no-replace rename","old: + lease probe without F_SETSIG","old: + lease probe with F_SETSIG","old: + a second probe at the action (every safety call)","old: + five log-line writes",
      "old: every safety call, probes with the flag round-trip (22 calls)",
      "new: + state check at the scan's folder fd (fstatat, faccessat)","new: + the action's looks, no-replace rename at round fds","new: + one probe (open, fstat, take, give back, close)","new: + a second probe at the action (every safety call, 15 calls)","new: + five log-line writes"};
    if(mode==1||mode==8) printf("%s floor\n", mode==1 ? "old" : "new");
    printf("%-70s %8.0f files/s  %5.1f %% of (a)\n",what[mode],r,100*r/base);
    for(int i=0;i<n;i++){snprintf(q,sizeof q,"%s/file%d.dat",out,i);unlink(q);}
    rmdir(in); rmdir(out);
  }
  unlink(logp); rmdir(root);
  return 0;
}
