#!/usr/bin/env python3
"""Where the recovery benchmark's "corrupted document.xml data" damage lands in each package.

For every package of the corpus it makes the benchmark's damaged copy (same seed), walks the
deflate blocks of the healthy word/document.xml and prints: the number of blocks, the first
block's type, the size of its code-table header, the share of the part's output the first block
makes, and the damaged byte offsets from the start of the compressed data (how many of them
fall in the first block's header). A damaged header loses the whole first block's code.

    python3 bench/recovery/deflate_blocks.py [CORPUS_DOCX_FOLDER]
"""
import importlib.util
import pathlib
import random
import struct
import sys

HERE = pathlib.Path(__file__).resolve().parent
spec = importlib.util.spec_from_file_location("recovery", HERE / "recovery.py")
rec = importlib.util.module_from_spec(spec)
spec.loader.exec_module(rec)

class Bits:
    def __init__(s, d): s.d=d; s.p=0
    def get(s,n):
        v=0
        for i in range(n):
            b=(s.d[s.p>>3]>>(s.p&7))&1; v|=b<<i; s.p+=1
        return v
def build(lengths):
    # returns dict (len,code)->sym decode via canonical
    codes={}; bl_count=[0]*16
    for l in lengths:
        if l: bl_count[l]+=1
    code=0; next_code=[0]*16
    for b in range(1,16):
        code=(code+bl_count[b-1])<<1; next_code[b]=code
    for s,l in enumerate(lengths):
        if l:
            codes[(l,next_code[l])]=s; next_code[l]+=1
    return codes
def dec(bits,codes):
    c=0
    for l in range(1,16):
        c=(c<<1)|bits.get(1)
        if (l,c) in codes: return codes[(l,c)]
    raise ValueError
LB=[3,4,5,6,7,8,9,10,11,13,15,17,19,23,27,31,35,43,51,59,67,83,99,115,131,163,195,227,258]
LE=[0,0,0,0,0,0,0,0,1,1,1,1,2,2,2,2,3,3,3,3,4,4,4,4,5,5,5,5,0]
DB=[1,2,3,4,5,7,9,13,17,25,33,49,65,97,129,193,257,385,513,769,1025,1537,2049,3073,4097,6145,8193,12289,16385,24577]
DE=[0,0,0,0,1,1,2,2,3,3,4,4,5,5,6,6,7,7,8,8,9,9,10,10,11,11,12,12,13,13]
def blocks(data):
    b=Bits(data); out=[]; res=[]
    while True:
        start=b.p; final=b.get(1); t=b.get(2); hdr_end=b.p; n0=len(out)
        if t==0:
            b.p=(b.p+7)&~7; L=b.get(16); b.get(16); 
            out+=data[b.p>>3:(b.p>>3)+L]; b.p+=8*L
        else:
            if t==1:
                ll=[8]*144+[9]*112+[7]*24+[8]*8; dl=[5]*30
            else:
                hlit=b.get(5)+257; hdist=b.get(5)+1; hclen=b.get(4)+4
                order=[16,17,18,0,8,7,9,6,10,5,11,4,12,3,13,2,14,1,15]
                cl=[0]*19
                for i in range(hclen): cl[order[i]]=b.get(3)
                cc=build(cl); lens=[]
                while len(lens)<hlit+hdist:
                    s=dec(b,cc)
                    if s<16: lens.append(s)
                    elif s==16: lens+= [lens[-1]]*(3+b.get(2))
                    elif s==17: lens+=[0]*(3+b.get(3))
                    else: lens+=[0]*(11+b.get(7))
                ll=lens[:hlit]; dl=lens[hlit:]
                hdr_end=b.p
            lc=build(ll); dc=build(dl)
            while True:
                s=dec(b,lc)
                if s<256: out.append(s)
                elif s==256: break
                else:
                    i=s-257; L=LB[i]+b.get(LE[i]); d=dec(b,dc); D=DB[d]+b.get(DE[d])
                    for k in range(L): out.append(out[-D])
        res.append((t,start,hdr_end,b.p,len(out)-n0))
        if final: break
    return res, bytes(out)

CORPUS = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else HERE.parents[2] / "shared" / "corpus" / "docx"
if not CORPUS.is_dir():
    sys.exit("no corpus at %s" % CORPUS)
for f in sorted(CORPUS.iterdir()):
    data=f.read_bytes()
    number=[m for m,_ in rec.DOCX_MODES].index("corrupted document.xml data")
    rng=random.Random("%d-%s-%d"%(rec.SEED,f.name,number))
    bad=rec.corrupt_document_xml(data,rng)
    at=data.find(b"word/document.xml")
    if at<0: print(f.name,'no name'); continue
    lh=at-30
    if data[lh:lh+4]!=b'PK\x03\x04': print(f.name,'name not in local header'); continue
    meth,=struct.unpack('<H',data[lh+8:lh+10]); csize,=struct.unpack('<I',data[lh+18:lh+22]); nl,xl=struct.unpack('<HH',data[lh+26:lh+30])
    ds=lh+30+nl+xl
    diffs=[i-ds for i in range(len(data)) if data[i]!=bad[i]]
    if meth!=8: print(f.name,'method',meth); continue
    comp=data[ds:ds+csize] if csize else data[ds:]
    try: res,out=blocks(comp)
    except Exception as e: print(f.name,'parse fail',e); continue
    total=sum(r[4] for r in res)
    t,s,he,e,n=res[0]
    hdrbytes=he/8
    inhdr=[d for d in diffs if d*8<he]; 
    print(f"{f.name:45s} blocks={len(res):3d} b1type={t} hdr={hdrbytes:6.1f}B b1out={n/total:5.2f} total={total:7d} dmg={diffs} inhdr={len(inhdr)}")
